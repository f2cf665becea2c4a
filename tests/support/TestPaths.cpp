/*
 * Tests the path helpers against a scratch folder: the PathsTest fixture saves the environment
 * variables they read, points XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR into its temporary folder,
 * unsets INKMARK_PROFILE, and restores everything afterwards. The tests cover where the profile
 * folder comes from, the private temporary folder and the preview folders inside it, deleting
 * those folders, the search for a tool beside the program or on PATH, and where data files are
 * looked for.
 */
#include "support/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace ikm::support;

namespace {

// Points every folder the paths depend on into a scratch folder and puts the
// environment back afterwards.
class PathsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Values are saved before any change, with a flag, so that a variable that was unset is
        // unset again rather than set to an empty value.
        for (const char* name : kVariables) {
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        }
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("run"))));
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
        // INKMARK_PROFILE is cleared so the first precedence check sees only the XDG data folder.
        qunsetenv("INKMARK_PROFILE");
        // run and tmp exist up front, and run is then limited to its owner, the mode an XDG
        // runtime folder is expected to have.
        QDir().mkpath(m_dir.filePath(QStringLiteral("run")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("tmp")));
        ::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("run"))).constData(), 0700);
    }

    void TearDown() override
    {
        // The profile override is static state, so it is cleared before the next test.
        setProfileFolderOverride(QString());
        for (const auto& saved : m_saved) {
            if (saved.set) {
                qputenv(saved.name, saved.value);
            } else {
                qunsetenv(saved.name);
            }
        }
    }

    QString path(const char* relative) const { return m_dir.filePath(QString::fromUtf8(relative)); }

    // PATH is saved as well because the tool search test replaces it.
    static constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR",
                                                 "INKMARK_PROFILE", "PATH"};
    struct Saved
    {
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> m_saved;
    QTemporaryDir m_dir;
};

mode_t modeOf(const QString& path)
{
    // Zeroed so that a failed lstat reports mode 0.
    struct stat st
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &st);
    // lstat reads a link's own mode, not its target's; masking with 07777 drops the file-type
    // bits, so a folder with mode 0700 gives 0700.
    return st.st_mode & 07777;
}

} // namespace

TEST_F(PathsTest, ProfileFolderPrecedence)
{
    // With no override and no INKMARK_PROFILE, the profile is the Inkmark folder under
    // XDG_DATA_HOME, created on demand.
    EXPECT_EQ(GetAppDataFolder(), path("data/Inkmark"));
    EXPECT_TRUE(QFileInfo(path("data/Inkmark")).isDir());

    // INKMARK_PROFILE takes precedence over the XDG folder.
    qputenv("INKMARK_PROFILE", QFile::encodeName(path("env/profile")));
    EXPECT_EQ(GetAppDataFolder(), path("env/profile"));
    EXPECT_TRUE(QFileInfo(path("env/profile")).isDir());

    // An explicit override beats both, and clearing it falls back to the environment variable
    // again.
    setProfileFolderOverride(path("cli"));
    EXPECT_EQ(GetAppDataFolder(), path("cli"));
    EXPECT_TRUE(QFileInfo(path("cli")).isDir());

    setProfileFolderOverride(QString());
    EXPECT_EQ(GetAppDataFolder(), path("env/profile"));
    EXPECT_EQ(templateFolderOf(path("cli")), path("cli/templates"));
}

TEST_F(PathsTest, PrivateTempFolderIsCreatedPrivate)
{
    // privateTempFolder returns a result that is either ok with a value or carries a reason.
    const auto folder = privateTempFolder();
    ASSERT_TRUE(folder.ok()) << folder.reason().toStdString();
    // Under a usable runtime folder the private folder is <runtime>/inkmark with mode 0700, and
    // the preview and original-page folders sit inside it.
    EXPECT_EQ(folder.value(), path("run/inkmark"));
    EXPECT_EQ(modeOf(folder.value()), 0700u);
    EXPECT_EQ(previewTempFolder(), path("run/inkmark/Inkmark"));
    EXPECT_EQ(origPageTempFolder(), path("run/inkmark/Inkmark_orig"));

    // Without a usable runtime folder: <tmp>/inkmark-<uid>.
    const QString expected = path("tmp/inkmark-") + QString::number(::geteuid());
    // An empty value, a relative path and a missing folder each count as unusable, and all three
    // fall back to <tmp>/inkmark-<effective uid>.
    for (const QByteArray& runtime :
         {QByteArray(), QByteArray("relative/dir"), QFile::encodeName(path("missing"))}) {
        qputenv("XDG_RUNTIME_DIR", runtime);
        const auto fallback = privateTempFolder();
        ASSERT_TRUE(fallback.ok()) << fallback.reason().toStdString();
        EXPECT_EQ(fallback.value(), expected) << runtime.constData();
    }
}

TEST_F(PathsTest, PrivateTempFolderLooseModeIsTightened)
{
    ASSERT_TRUE(QDir().mkpath(path("run/inkmark")));
    ::chmod(QFile::encodeName(path("run/inkmark")).constData(), 0777);
    // A folder that already exists with mode 0777 is accepted and narrowed to 0700.
    const auto folder = privateTempFolder();
    ASSERT_TRUE(folder.ok()) << folder.reason().toStdString();
    EXPECT_EQ(modeOf(folder.value()), 0700u);
}

TEST_F(PathsTest, PrivateTempFolderRefusesLinksAndFiles)
{
    QDir().mkpath(path("elsewhere"));
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("run/inkmark")));
    // A symbolic link at the private folder's path is refused with a reason naming it, and no
    // preview folder is offered.
    auto refused = privateTempFolder();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.reason().contains(QLatin1String("symbolic link")));
    EXPECT_TRUE(previewTempFolder().isEmpty());
    DeleteTmpPreviewFolder(); // must not touch the link's target
    EXPECT_TRUE(QFileInfo(path("elsewhere")).isDir());

    // A plain file at that path is refused as well.
    QFile::remove(path("run/inkmark"));
    QFile file(path("run/inkmark"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    refused = privateTempFolder();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.reason().contains(QLatin1String("not a folder")));
}

TEST_F(PathsTest, TempFolderDeletion)
{
    const QString preview = previewTempFolder();
    const QString orig = origPageTempFolder();
    ASSERT_FALSE(preview.isEmpty());
    QDir().mkpath(preview + QStringLiteral("/nested"));
    QDir().mkpath(orig);
    // Each delete removes its own folder: the preview tree with its nested folder goes first,
    // while the original-page folder and the private parent stay.
    DeleteTmpPreviewFolder();
    EXPECT_FALSE(QFileInfo::exists(preview));
    EXPECT_TRUE(QFileInfo::exists(orig));
    DeleteOrigPDFtoPngFolder();
    EXPECT_FALSE(QFileInfo::exists(orig));
    EXPECT_TRUE(QFileInfo(path("run/inkmark")).isDir());
}

TEST_F(PathsTest, FindToolLooksBesideTheProgramFirst)
{
    // A tool on PATH.
    QDir().mkpath(path("bin"));
    const QString onPath = path("bin/ikm-test-tool");
    QFile tool(onPath);
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\n");
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    qputenv("PATH", QFile::encodeName(path("bin")));

    // The same tool beside the program, in a folder of our own.
    const QString subFolder = QStringLiteral("ikm-findtool-%1").arg(::getpid());
    // The folder name carries the process id so test runs in parallel beside the same program do
    // not share it.
    const QString besideFolder = GetExePath() + QLatin1Char('/') + subFolder;
    ASSERT_TRUE(QDir().mkpath(besideFolder));
    const QString beside = besideFolder + QStringLiteral("/ikm-test-tool");
    ASSERT_TRUE(QFile::copy(onPath, beside));
    const QString relative = subFolder + QStringLiteral("/ikm-test-tool");

    const QString name = QStringLiteral("ikm-test-tool");
    // An executable tool beside the program wins over the copy on PATH and comes back as an
    // absolute path.
    EXPECT_EQ(findTool(relative, name), QFileInfo(beside).absoluteFilePath());
    QFile::setPermissions(beside, QFileDevice::ReadOwner); // not executable: skipped
    // Once the copy beside the program has lost its execute bit, the search moves on to PATH.
    EXPECT_EQ(findTool(relative, name), onPath);
    EXPECT_EQ(findTool(subFolder, name), onPath); // a folder is not a tool
    QDir(besideFolder).removeRecursively();
    EXPECT_EQ(findTool(relative, name), onPath);
    // A name found nowhere gives an empty string.
    EXPECT_EQ(findTool(relative, QStringLiteral("ikm-no-such-tool")), QString());
}

TEST_F(PathsTest, DataFolderBesideTheProgramOrInstalled)
{
    // An installed tree: programs in bin/, data in share/inkmark.
    QDir().mkpath(path("prefix/bin"));
    // With no locales folder beside the programs or in ../share/inkmark, the program folder itself
    // is returned.
    EXPECT_EQ(dataFolderFor(path("prefix/bin")), path("prefix/bin")); // no data anywhere
    QDir().mkpath(path("prefix/share/inkmark/locales"));
    // A locales folder under ../share/inkmark marks the installed data folder.
    EXPECT_EQ(dataFolderFor(path("prefix/bin")), path("prefix/share/inkmark"));
    // Data beside the program wins (the build tree, an unpacked archive).
    QDir().mkpath(path("prefix/bin/locales"));
    EXPECT_EQ(dataFolderFor(path("prefix/bin")), path("prefix/bin"));
    // A file named like the folder is not a data folder.
    QDir(path("prefix/bin/locales")).removeRecursively();
    QFile(path("prefix/bin/locales")).open(QIODevice::WriteOnly);
    // A file named locales does not count, so the search goes on to share/inkmark.
    EXPECT_EQ(dataFolderFor(path("prefix/bin")), path("prefix/share/inkmark"));
    // Nothing near the test program itself: its own folder.
    EXPECT_EQ(dataFolder(), GetExePath());
}
