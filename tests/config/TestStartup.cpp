/*
 * Tests ProfileSession start and finish against a throwaway profile folder. A fresh start writes
 * exactly the default preference file, log and demo template files. A GUI shutdown records the
 * language and a stored template index in config.ini. A second start leaves the user's edited
 * files alone while appending to the log, and a path naming a plain file is refused untouched.
 * Each test points HOME and XDG_CONFIG_HOME into its own temporary directory in SetUp and restores
 * them in TearDown, so the documents folder checked below lies inside that directory.
 */
#include "config/Startup.h"

#include "TestFolderSnapshot.h"
#include "config/Preferences.h"
#include "support/IniFile.h"
#include "support/Paths.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm::config;
using ikm::test::readBytes;
using ikm::test::snapshotFolder;
using ikm::test::writeBytes;

namespace {

// The documents folder follows HOME, so each test gets its own home and no
// test writes into the real one.
class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // Saved before overriding so TearDown can put the caller's environment back; qgetenv gives
        // a null array when the variable is unset, which TearDown checks for XDG_CONFIG_HOME.
        m_oldHome = qgetenv("HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    }
    void TearDown() override
    {
        qputenv("HOME", m_oldHome);
        // A null saved value means the variable was not set before the test, so it is removed
        // rather than set to an empty value for the tests that follow.
        if (m_oldConfig.isNull()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
        }
        // Clears any profile folder override so a value left by one test does not carry into the
        // next.
        ikm::support::setProfileFolderOverride(QString());
    }

    QString profile() const { return m_home.filePath(QStringLiteral("profile")); }

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    QByteArray m_oldConfig;
};

TEST_F(StartupTest, FreshProfileHoldsExactlyTheDefaultFiles)
{
    ProfileSession session;
    ASSERT_TRUE(session.start(profile()));
    // The template folder is the profile path with "/templates" appended.
    EXPECT_EQ(session.templateFolder(), profile() + QStringLiteral("/templates"));
    session.finish();

    // Folders show up with a trailing slash, as "templates/" does, and the expected list gives the
    // names in the order the snapshot yields them.
    const auto files = snapshotFolder(profile());
    std::vector<QString> names;
    for (const auto& [name, bytes] : files) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<QString>{
                         QStringLiteral("log.txt"), QStringLiteral("preference.xml"),
                         QStringLiteral("templates/"), QStringLiteral("templates/Demo 1.xml"),
                         QStringLiteral("templates/Demo 1_Layer 1.xml"),
                         QStringLiteral("templates/qthumb.xml")}))
        << "no config.ini unless asked for";

    // The default output folder is Documents/Inkmark under the redirected HOME; it exists after
    // the session and its absolute path is what OutputFolderPath holds.
    const QString personal = m_home.filePath(QStringLiteral("Documents/Inkmark"));
    EXPECT_TRUE(QFileInfo(personal).isDir());
    // Every generated XML file starts with this declaration and uses CRLF line ends, so the byte
    // comparisons below must match exactly.
    const QByteArray decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    EXPECT_EQ(files.at(QStringLiteral("preference.xml")),
              decl +
                  "<Preferences>\r\n"
                  "<OutputFolderOpts>0</OutputFolderOpts>\r\n"
                  "<OutputFolderPath>" +
                  personal.toUtf8() +
                  "</OutputFolderPath>\r\n"
                  "<OutputFileNameOpts>1</OutputFileNameOpts>\r\n"
                  "<OutputFileNameSuffix>_new</OutputFileNameSuffix>\r\n"
                  "<OutputFormat>0</OutputFormat>\r\n"
                  "<JpegQuality>100</JpegQuality>\r\n"
                  "<OpenQuickStartDlg>0</OpenQuickStartDlg>\r\n"
                  "</Preferences>\r\n");
    EXPECT_EQ(files.at(QStringLiteral("templates/qthumb.xml")),
              decl + "<Templates>\r\n<template>Demo 1</template>\r\n</Templates>\r\n");
    EXPECT_EQ(files.at(QStringLiteral("templates/Demo 1.xml")),
              decl + "<Layers>\r\n<layer>Demo 1_Layer 1</layer>\r\n</Layers>\r\n");
    EXPECT_TRUE(files.at(QStringLiteral("log.txt")).contains("exit inst"));
}

TEST_F(StartupTest, GuiShutdownStoresLanguageAndTemplateIndex)
{
    ProfileSession session;
    ASSERT_TRUE(session.start(profile()));
    // The index goes into config.ini before finish, and finish with saveLanguage adds lang; both
    // keys end up in the General section.
    ASSERT_TRUE(storeTemplateIndexAtShutdown(session.profileFolder(), 2));
    ShutdownOptions gui;
    gui.saveLanguage = true;
    session.finish(gui);

    // The default of -1 keeps a missing key apart from a stored 0.
    const ikm::support::IniFile ini(configIniPath(profile()));
    EXPECT_EQ(ini.readInt(QStringLiteral("General"), QStringLiteral("template"), -1), 2);
    EXPECT_FALSE(ini.readString(QStringLiteral("General"), QStringLiteral("lang")).isEmpty());
}

TEST_F(StartupTest, LaterStartsKeepTheUsersFiles)
{
    {
        // Left to the destructor, which finishes the session, so no explicit finish is needed
        // here.
        ProfileSession first;
        ASSERT_TRUE(first.start(profile()));
    } // the destructor finishes the session
    const QString prefs = preferencePath(profile());
    // The preferences are replaced with a near-empty file and the catalogue is deleted; the second
    // start must neither regenerate nor overwrite either.
    ASSERT_TRUE(writeBytes(prefs, "<?xml version=\"1.0\"?>\r\n<Preferences/>\r\n"));
    ASSERT_TRUE(QFile::remove(profile() + QStringLiteral("/templates/qthumb.xml")));
    auto before = snapshotFolder(profile());
    // The log is expected to grow, so it is compared separately from the other files.
    before.erase(QStringLiteral("log.txt"));

    ProfileSession second;
    ASSERT_TRUE(second.start(profile()));
    second.finish();
    auto after = snapshotFolder(profile());
    const QByteArray log = after[QStringLiteral("log.txt")];
    after.erase(QStringLiteral("log.txt"));
    EXPECT_EQ(after, before);
    // Two sessions ran, so two "exit inst" lines show the first session's log survived the second
    // start.
    EXPECT_EQ(log.count("exit inst"), 2) << "the log is appended to, not replaced";
}

TEST_F(StartupTest, UnusableProfileFolderIsRefused)
{
    const QString file = m_home.filePath(QStringLiteral("plain-file"));
    ASSERT_TRUE(writeBytes(file, "x"));
    ProfileSession session;
    // A path that names an existing regular file cannot serve as a profile folder; start fails,
    // started() stays false and the file keeps its single byte.
    const ikm::Result<> started = session.start(file);
    EXPECT_FALSE(started);
    EXPECT_FALSE(session.started());
    EXPECT_EQ(readBytes(file), "x");
}

} // namespace
