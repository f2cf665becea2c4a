#include "support/Version.h"

#include "config/TestFolderSnapshot.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ikm::test::snapshotFolder;

namespace {

struct CliRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built inkmark-cli with a private HOME, so neither the user's
// profile nor their documents folder is touched.
class CliRunTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    QString profile() const { return m_home.filePath(QStringLiteral("profile")); }

    CliRun run(const QStringList& arguments, const QString& envProfile = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        // A private runtime folder keeps Qt from warning on stderr about a missing one.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        env.remove(QStringLiteral("INKMARK_PROFILE"));
        if (!envProfile.isEmpty()) {
            env.insert(QStringLiteral("INKMARK_PROFILE"), envProfile);
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(IKM_BIN_DIR "/inkmark-cli"), arguments);
        CliRun result;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.exitCode = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    CliRun inProfile(QStringList arguments) const
    {
        arguments.prepend(profile());
        arguments.prepend(QStringLiteral("--profile"));
        return run(arguments);
    }

    QTemporaryDir m_home;
};

TEST_F(CliRunTest, VersionAndHelp)
{
    const CliRun version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("inkmark-cli %1\n").arg(ikm::support::programVersion()));

    const CliRun help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: inkmark-cli")));
    EXPECT_FALSE(QFileInfo::exists(m_home.filePath(QStringLiteral("data"))))
        << "help and version open no profile";
}

TEST_F(CliRunTest, ListingAFreshProfileCreatesOnlyTheDefaults)
{
    const CliRun list = inProfile({QStringLiteral("--list-templates")});
    EXPECT_EQ(list.exitCode, 0) << qPrintable(list.err);
    EXPECT_EQ(list.out, u"Demo 1\n");
    EXPECT_EQ(list.err, QString());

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
    const QByteArray log = files.at(QStringLiteral("log.txt"));
    EXPECT_TRUE(log.contains("load templates end.")) << log.constData();
    EXPECT_TRUE(log.contains("exit inst")) << log.constData();
}

TEST_F(CliRunTest, ProfileOptionWinsOverEnvironment)
{
    const QString fromEnv = m_home.filePath(QStringLiteral("env-profile"));
    EXPECT_EQ(run({QStringLiteral("--list-templates")}, fromEnv).exitCode, 0);
    EXPECT_TRUE(QFileInfo::exists(fromEnv + QStringLiteral("/templates/qthumb.xml")));

    const CliRun both = run({QStringLiteral("--profile"), profile(),
                             QStringLiteral("--add-template"), QStringLiteral("Logo")},
                            fromEnv);
    EXPECT_EQ(both.exitCode, 0) << qPrintable(both.err);
    EXPECT_TRUE(QFileInfo::exists(profile() + QStringLiteral("/templates/Logo.xml")));
    EXPECT_FALSE(QFileInfo::exists(fromEnv + QStringLiteral("/templates/Logo.xml")));
}

TEST_F(CliRunTest, CatalogueCommandsAndRefusals)
{
    ASSERT_EQ(inProfile({QStringLiteral("--add-template"), QStringLiteral(" Logo ")}).exitCode, 0);
    EXPECT_EQ(inProfile({QStringLiteral("--list-templates")}).out, u"Demo 1\nLogo\n");

    const CliRun duplicate = inProfile({QStringLiteral("--add-template"), QStringLiteral("logo")});
    EXPECT_EQ(duplicate.exitCode, 2);
    EXPECT_TRUE(duplicate.err.contains(QStringLiteral("name already exists")))
        << qPrintable(duplicate.err);

    const CliRun renamed = inProfile(
        {QStringLiteral("--rename-template"), QStringLiteral("Logo"), QStringLiteral("Brand")});
    EXPECT_EQ(renamed.exitCode, 0) << qPrintable(renamed.err);
    EXPECT_EQ(inProfile({QStringLiteral("--list-templates")}).out, u"Demo 1\nBrand\n");

    const CliRun unknown = inProfile({QStringLiteral("--remove-template"), QStringLiteral("Logo")});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.startsWith(QStringLiteral("inkmark-cli: "))) << qPrintable(unknown.err);

    EXPECT_EQ(inProfile({QStringLiteral("--remove-template"), QStringLiteral("Brand")}).exitCode,
              0);
    const QDir templates(profile() + QStringLiteral("/templates"));
    EXPECT_EQ(templates.entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("Demo 1.xml"), QStringLiteral("Demo 1_Layer 1.xml"),
                           QStringLiteral("qthumb.xml")}));
    EXPECT_FALSE(QFileInfo::exists(profile() + QStringLiteral("/config.ini")));
}

TEST_F(CliRunTest, UsageErrorsExitTwoWithoutTouchingTheProfile)
{
    const std::pair<QStringList, const char*> cases[] = {
        {{}, "usage"},
        {{QStringLiteral("--bogus")}, "unknown option --bogus"},
        {{QStringLiteral("--add-template")}, "--add-template needs a value"},
        {{QStringLiteral("--jobs"), QStringLiteral("0"), QStringLiteral("a.pdf")}, "--jobs"},
        {{QStringLiteral("--preview"), QStringLiteral("a.pdf")}, "--preview needs"},
        {{QStringLiteral("--json"), QStringLiteral("--list-templates")}, "belong to a watermark"},
    };
    for (const auto& [arguments, reason] : cases) {
        const CliRun r = inProfile(arguments);
        EXPECT_EQ(r.exitCode, 2) << qPrintable(arguments.join(u' '));
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(reason))) << qPrintable(r.err);
        EXPECT_EQ(r.out, QString());
    }
    EXPECT_FALSE(QFileInfo::exists(profile()));
}

} // namespace
