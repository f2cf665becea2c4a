/*
 * Runs inkmark-cli as a child process and checks the commands that watermark nothing: version and
 * help, the first listing in a fresh profile, the choice between the --profile option and a
 * profile given through the environment, adding, renaming and removing catalogue entries, and
 * usage errors. Each test starts from the fixture's home, so the files a run leaves can be matched
 * against an exact list. A run is judged by its exit code (0 for success, 2 for a usage error or a
 * refused catalogue change) and by what it writes to stdout, stderr and the profile folder.
 */
#include "support/Version.h"

#include "cli/CliProcess.h"
#include "config/TestFolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using ikm::test::snapshotFolder;

namespace {

using CliRunTest = ikm::test::CliProcessTest;
using ikm::test::CliRun;

// Both commands must exit 0 without creating the home's data folder, so neither may open or set up
// a profile.
TEST_F(CliRunTest, VersionAndHelp)
{
    const CliRun version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // The version line is built from the same programVersion() the program uses, so the test
    // follows the program's version without being edited.
    EXPECT_EQ(version.out, QStringLiteral("inkmark-cli %1\n").arg(ikm::support::programVersion()));

    const CliRun help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: inkmark-cli")));
    EXPECT_FALSE(QFileInfo::exists(m_home.filePath(QStringLiteral("data"))))
        << "help and version open no profile";
}

TEST_F(CliRunTest, ListingAFreshProfileCreatesOnlyTheDefaults)
{
    // The first listing in an empty profile creates the default catalogue, whose only template is
    // "Demo 1".
    const CliRun list = inProfile({QStringLiteral("--list-templates")});
    EXPECT_EQ(list.exitCode, 0) << qPrintable(list.err);
    EXPECT_EQ(list.out, u"Demo 1\n");
    EXPECT_EQ(list.err, QString());

    // The snapshot names are compared as a complete list, so any file a listing creates beyond
    // these six fails the test; a folder shows up as a name ending in "/".
    const auto files = snapshotFolder(profile());
    std::vector<QString> names;
    for (const auto& entry : files) {
        names.push_back(entry.first);
    }
    EXPECT_EQ(names, (std::vector<QString>{
                         QStringLiteral("log.txt"), QStringLiteral("preference.xml"),
                         QStringLiteral("templates/"), QStringLiteral("templates/Demo 1.xml"),
                         QStringLiteral("templates/Demo 1_Layer 1.xml"),
                         QStringLiteral("templates/qthumb.xml")}));
    // The log must hold both the end of template loading and the program's normal exit.
    const QByteArray log = files.at(QStringLiteral("log.txt"));
    EXPECT_TRUE(log.contains("load templates end.")) << log.constData();
    EXPECT_TRUE(log.contains("exit inst")) << log.constData();
}

TEST_F(CliRunTest, ProfileOptionWinsOverEnvironment)
{
    const QString fromEnv = m_home.filePath(QStringLiteral("env-profile"));
    // The profile named through the environment is created on first use, as the presence of its
    // qthumb.xml shows.
    EXPECT_EQ(run({QStringLiteral("--list-templates")}, fromEnv).exitCode, 0);
    EXPECT_TRUE(QFileInfo::exists(fromEnv + QStringLiteral("/templates/qthumb.xml")));

    // With both given, the new template must appear only under the --profile folder and not under
    // the one from the environment.
    const CliRun both = run({QStringLiteral("--profile"), profile(),
                             QStringLiteral("--add-template"), QStringLiteral("Logo")},
                            fromEnv);
    EXPECT_EQ(both.exitCode, 0) << qPrintable(both.err);
    EXPECT_TRUE(QFileInfo::exists(profile() + QStringLiteral("/templates/Logo.xml")));
    EXPECT_FALSE(QFileInfo::exists(fromEnv + QStringLiteral("/templates/Logo.xml")));
}

TEST_F(CliRunTest, CatalogueCommandsAndRefusals)
{
    // The name is given with spaces around it; the listing shows it as "Logo", so the spaces are
    // dropped before it is stored.
    ASSERT_EQ(inProfile({QStringLiteral("--add-template"), QStringLiteral(" Logo ")}).exitCode, 0);
    EXPECT_EQ(inProfile({QStringLiteral("--list-templates")}).out, u"Demo 1\nLogo\n");

    // "logo" is refused against the stored "Logo" with exit 2, so the duplicate check ignores
    // case.
    const CliRun duplicate = inProfile({QStringLiteral("--add-template"), QStringLiteral("logo")});
    EXPECT_EQ(duplicate.exitCode, 2);
    EXPECT_TRUE(duplicate.err.contains(QStringLiteral("name already exists")))
        << qPrintable(duplicate.err);

    const CliRun renamed = inProfile(
        {QStringLiteral("--rename-template"), QStringLiteral("Logo"), QStringLiteral("Brand")});
    EXPECT_EQ(renamed.exitCode, 0) << qPrintable(renamed.err);
    EXPECT_EQ(inProfile({QStringLiteral("--list-templates")}).out, u"Demo 1\nBrand\n");

    // After the rename no "Logo" is left, so removing it is refused with exit 2 and a message
    // carrying the program's prefix.
    const CliRun unknown = inProfile({QStringLiteral("--remove-template"), QStringLiteral("Logo")});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.startsWith(QStringLiteral("inkmark-cli: "))) << qPrintable(unknown.err);

    EXPECT_EQ(inProfile({QStringLiteral("--remove-template"), QStringLiteral("Brand")}).exitCode,
              0);
    // Once "Brand" is removed its file is gone and only the three default files remain; none of
    // these commands writes a config.ini.
    const QDir templates(profile() + QStringLiteral("/templates"));
    EXPECT_EQ(templates.entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("Demo 1.xml"), QStringLiteral("Demo 1_Layer 1.xml"),
                           QStringLiteral("qthumb.xml")}));
    EXPECT_FALSE(QFileInfo::exists(profile() + QStringLiteral("/config.ini")));
}

TEST_F(CliRunTest, UsageErrorsExitTwoWithoutTouchingTheProfile)
{
    const QString blankList = m_home.filePath(QStringLiteral("blank.txt"));
    QFile blank(blankList);
    ASSERT_TRUE(blank.open(QIODevice::WriteOnly));
    // The file holds only line ends, one CRLF and one LF, so once blank lines are dropped it names
    // no source.
    blank.write("\r\n\n");
    blank.close();
    // Each case pairs the arguments with a piece of the message expected on stderr; every one must
    // exit 2 and print nothing on stdout.
    const std::pair<QStringList, const char*> cases[] = {
        {{}, "usage"},
        {{QStringLiteral("--bogus")}, "unknown option --bogus"},
        {{QStringLiteral("--add-template")}, "--add-template needs a value"},
        {{QStringLiteral("--jobs"), QStringLiteral("0"), QStringLiteral("a.pdf")}, "--jobs"},
        {{QStringLiteral("--preview"), QStringLiteral("a.pdf")}, "--preview needs"},
        {{QStringLiteral("--json"), QStringLiteral("--list-templates")}, "belong to a watermark"},
        {{QStringLiteral("--json"), QStringLiteral("--json-lines"), QStringLiteral("a.pdf")},
         "--json-lines cannot be combined with --json"},
        // The list is read before the profile is opened.
        {{QStringLiteral("--files-from"), m_home.filePath(QStringLiteral("none.txt")),
          QStringLiteral("a.pdf")},
         "cannot read the file list"},
        {{QStringLiteral("--files-from"), m_home.path()}, "cannot read the file list"},
        {{QStringLiteral("--files-from"), blankList}, "names none"},
    };
    for (const auto& [arguments, reason] : cases) {
        const CliRun r = inProfile(arguments);
        EXPECT_EQ(r.exitCode, 2) << qPrintable(arguments.join(u' '));
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(reason))) << qPrintable(r.err);
        EXPECT_EQ(r.out, QString());
    }
    // None of the cases created the profile folder, so all these errors are found before the
    // profile is opened.
    EXPECT_FALSE(QFileInfo::exists(profile()));
}

} // namespace
