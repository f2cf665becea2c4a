/*
 * Tests the profile's preferences XML file and the General section of its INI file.
 * CreateDefPreferenceConf writes a fixed seven-element default only when no file exists.
 * GetConfFromXml reads each element it finds into a Preferences value and leaves the other fields
 * untouched. SaveConfigToXml and storeOpenQuickStartDlg replace only elements already present, and
 * numeric text follows atoi-like rules through xmlTextToInt.
 */
#include "config/Preferences.h"

#include "TestFolderSnapshot.h"
#include "support/IniFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm::config;
using ikm::test::readBytes;
using ikm::test::writeBytes;

namespace {

class PreferencesTest : public ::testing::Test
{
protected:
    QString profile() const { return m_dir.path(); }
    // Prepends the XML declaration so each case gives only the body, which may have any root.
    void writePreferences(const char* body)
    {
        ASSERT_TRUE(
            writeBytes(preferencePath(profile()),
                       QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") + body));
    }

    QTemporaryDir m_dir;
};

TEST_F(PreferencesTest, DefaultFileHasTheSevenElementsInOrder)
{
    // The path holds &, < and > so the expected bytes show them escaped as entities.
    const QString personal = QStringLiteral("/home/u/Documents/Inkmark & <co>");
    ASSERT_TRUE(CreateDefPreferenceConf(profile(), personal));
    EXPECT_EQ(readBytes(preferencePath(profile())),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                         "<Preferences>\r\n"
                         "<OutputFolderOpts>0</OutputFolderOpts>\r\n"
                         "<OutputFolderPath>/home/u/Documents/Inkmark &amp; &lt;co&gt;"
                         "</OutputFolderPath>\r\n"
                         "<OutputFileNameOpts>1</OutputFileNameOpts>\r\n"
                         "<OutputFileNameSuffix>_new</OutputFileNameSuffix>\r\n"
                         "<OutputFormat>0</OutputFormat>\r\n"
                         "<JpegQuality>100</JpegQuality>\r\n"
                         "<OpenQuickStartDlg>0</OpenQuickStartDlg>\r\n"
                         "</Preferences>\r\n"));

    Preferences prefs;
    GetConfFromXml(profile(), prefs);
    // Preferences holds six of the seven values in file order; OpenQuickStartDlg is read on its
    // own.
    EXPECT_EQ(prefs, (Preferences{0, personal, 1, QStringLiteral("_new"), 0, 100}));
    EXPECT_EQ(readOpenQuickStartDlg(profile()), 0);
}

TEST_F(PreferencesTest, ExistingFileIsNeverReplaced)
{
    writePreferences("<Preferences>\r\n<OutputFormat>2</OutputFormat>\r\n</Preferences>\r\n");
    const QByteArray before = readBytes(preferencePath(profile()));
    // Returns true even though the existing one-element file is kept byte for byte.
    EXPECT_TRUE(CreateDefPreferenceConf(profile(), QStringLiteral("/elsewhere")));
    EXPECT_EQ(readBytes(preferencePath(profile())), before);
}

struct ReadCase
{
    const char* name;
    const char* body; // nullptr: no file at all
    Preferences expected;
};

// Every case starts from the same non-default values, so a value that is
// wrongly reset shows up.
const Preferences kBefore{1, QStringLiteral("/old"), 0, QStringLiteral("_old"), 2, 50};

class PreferencesReadTest : public PreferencesTest, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(PreferencesReadTest, ReadsWhatIsThereAndKeepsTheRest)
{
    const ReadCase& c = GetParam();
    if (c.body) {
        writePreferences(c.body);
    }
    // Starting from kBefore makes any field that the read resets or wrongly sets differ from the
    // expected value.
    Preferences prefs = kBefore;
    GetConfFromXml(profile(), prefs);
    EXPECT_EQ(prefs, c.expected);
}

// A missing file or wrong root leaves every field as it was. Among the numeric cases, "yes" gives
// 0, " 3rd" gives 3 and "-7x" gives -7.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferencesReadTest,
    ::testing::Values(
        ReadCase{"missing_file", nullptr, kBefore},
        ReadCase{"no_root", "<Settings><OutputFormat>3</OutputFormat></Settings>\r\n", kBefore},
        ReadCase{"missing_elements",
                 "<Preferences>\r\n<OutputFolderPath>/new</OutputFolderPath>\r\n"
                 "<JpegQuality>80</JpegQuality>\r\n</Preferences>\r\n",
                 Preferences{1, QStringLiteral("/new"), 0, QStringLiteral("_old"), 2, 80}},
        ReadCase{"non_numeric_reads_as_zero_and_leading_digits_count",
                 "<Preferences>\r\n<OutputFolderOpts>yes</OutputFolderOpts>\r\n"
                 "<OutputFormat> 3rd</OutputFormat>\r\n<JpegQuality>-7x</JpegQuality>\r\n"
                 "</Preferences>\r\n",
                 Preferences{0, QStringLiteral("/old"), 0, QStringLiteral("_old"), 3, -7}},
        // A forward search: after OutputFolderOpts (the last element) is
        // read, the earlier OutputFormat is not found and keeps its value.
        ReadCase{"out_of_order_element_is_skipped",
                 "<Preferences>\r\n<OutputFormat>1</OutputFormat>\r\n"
                 "<OutputFolderOpts>0</OutputFolderOpts>\r\n</Preferences>\r\n",
                 Preferences{0, QStringLiteral("/old"), 0, QStringLiteral("_old"), 2, 50}},
        ReadCase{"empty_suffix_is_read_as_empty",
                 "<Preferences>\r\n<OutputFileNameSuffix/>\r\n</Preferences>\r\n",
                 Preferences{1, QStringLiteral("/old"), 0, QString(), 2, 50}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(XmlTextToInt, BehavesLikeAtoi)
{
    // Leading whitespace, tabs and line ends included, is skipped; the sign must touch the digits,
    // so "- 3" gives 0; parsing stops at the first non-digit; overflow clamps to the int limits.
    // The minimum is written as an expression because 2147483648 alone is not an int literal.
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"abc", 0},
        {"42", 42},
        {"  -15", -15},
        {"+7", 7},
        {"12abc", 12},
        {"- 3", 0},
        {"\t\r\n9", 9},
        {"2147483647", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(xmlTextToInt(QString::fromLatin1(text)), expected) << text;
    }
}

TEST_F(PreferencesTest, QuickStartSwitchOnlyReplacesAnExistingElement)
{
    // Without a file the flag reads as nullopt, and storing fails without creating one.
    EXPECT_EQ(readOpenQuickStartDlg(profile()), std::nullopt);
    EXPECT_FALSE(storeOpenQuickStartDlg(profile(), true));
    EXPECT_FALSE(QFileInfo::exists(preferencePath(profile()))) << "no file may be created";

    writePreferences("<Preferences>\r\n<OutputFormat>2</OutputFormat>\r\n</Preferences>\r\n");
    const QByteArray without = readBytes(preferencePath(profile()));
    // A file lacking the element is left byte-identical and still reads as nullopt.
    EXPECT_FALSE(storeOpenQuickStartDlg(profile(), true));
    EXPECT_EQ(readBytes(preferencePath(profile())), without) << "a missing element is not added";
    EXPECT_EQ(readOpenQuickStartDlg(profile()), std::nullopt);

    const QString fresh = QStringLiteral("%1/fresh").arg(profile());
    ASSERT_TRUE(QDir().mkpath(fresh));
    ASSERT_TRUE(CreateDefPreferenceConf(fresh, QStringLiteral("/d")));
    const QByteArray original = readBytes(preferencePath(fresh));
    // In a default file the flag is replaced in place: true reads as 1, and writing false restores
    // exactly the original bytes, whose default is 0.
    ASSERT_TRUE(storeOpenQuickStartDlg(fresh, true));
    EXPECT_EQ(readOpenQuickStartDlg(fresh), 1);
    ASSERT_TRUE(storeOpenQuickStartDlg(fresh, false));
    EXPECT_EQ(readOpenQuickStartDlg(fresh), 0);
    EXPECT_EQ(readBytes(preferencePath(fresh)), original);
}

TEST_F(PreferencesTest, WindowSaveReplacesItsElementsAndKeepsTheRest)
{
    ASSERT_TRUE(CreateDefPreferenceConf(profile(), QStringLiteral("/d")));
    // The quick-start flag set here must survive the window save.
    ASSERT_TRUE(storeOpenQuickStartDlg(profile(), true));
    const Preferences edited{1, QStringLiteral("/out & <here>"), 0, QStringLiteral(" _wm "), 3, 7};
    ASSERT_TRUE(SaveConfigToXml(profile(), edited));
    Preferences read;
    GetConfFromXml(profile(), read);
    // JpegQuality stays 100 from the default file although 7 was passed, because the window save
    // does not write it. The path with & and < and the spaced suffix read back unchanged.
    EXPECT_EQ(read,
              (Preferences{1, QStringLiteral("/out & <here>"), 0, QStringLiteral(" _wm "), 3, 100}))
        << "JpegQuality is not the window's";
    EXPECT_EQ(readOpenQuickStartDlg(profile()), 1);
}

TEST_F(PreferencesTest, WindowSaveAddsNoMissingElement)
{
    writePreferences("<Preferences>\r\n<OutputFolderOpts>0</OutputFolderOpts>\r\n"
                     "<OutputFormat>0</OutputFormat>\r\n</Preferences>\r\n");
    // Only OutputFolderOpts and OutputFormat exist in the file, so only they are replaced; the
    // other values are not added.
    ASSERT_TRUE(SaveConfigToXml(
        profile(), Preferences{1, QStringLiteral("/x"), 1, QStringLiteral("_s"), 2, 0}));
    EXPECT_EQ(readBytes(preferencePath(profile())),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                         "<Preferences>\r\n<OutputFolderOpts>1</OutputFolderOpts>\r\n"
                         "<OutputFormat>2</OutputFormat>\r\n</Preferences>\r\n"));
}

// The user's choice is not dropped because the file went missing meanwhile.
TEST_F(PreferencesTest, WindowSaveRecreatesAMissingFile)
{
    // With no file, the defaults are created first and then overwritten, so JpegQuality and the
    // quick-start flag read back as their defaults 100 and 0.
    ASSERT_TRUE(SaveConfigToXml(
        profile(), Preferences{1, QStringLiteral("/o"), 1, QStringLiteral("_x"), 1, 0}));
    Preferences read;
    GetConfFromXml(profile(), read);
    EXPECT_EQ(read, (Preferences{1, QStringLiteral("/o"), 1, QStringLiteral("_x"), 1, 100}));
    EXPECT_EQ(readOpenQuickStartDlg(profile()), 0);
}

TEST_F(PreferencesTest, WindowSaveReportsWhatItCannotStore)
{
    writePreferences("<Other>\r\n<OutputFormat>0</OutputFormat>\r\n</Other>\r\n");
    const QByteArray before = readBytes(preferencePath(profile()));
    // A file with the wrong root is refused and left unchanged.
    EXPECT_FALSE(SaveConfigToXml(profile(), Preferences{}));
    EXPECT_EQ(readBytes(preferencePath(profile())), before);

    const QString blocked = QStringLiteral("%1/blocked").arg(profile());
    // A folder at the preferences path makes the write fail, reported as false.
    ASSERT_TRUE(QDir().mkpath(preferencePath(blocked))); // a folder where the file should be
    EXPECT_FALSE(SaveConfigToXml(blocked, Preferences{}));
}

TEST_F(PreferencesTest, ConfigIniKeysLiveInSectionGeneral)
{
    // With no INI file the index reads as 0 and the loaded flag as false.
    EXPECT_EQ(readSelectedTemplateIndex(profile()), 0);
    EXPECT_FALSE(readLoadedEditTemplate(profile()));
    EXPECT_FALSE(QFileInfo::exists(configIniPath(profile()))) << "reading creates nothing";

    ASSERT_TRUE(storeSelectedTemplateIndex(profile(), 3));
    ASSERT_TRUE(storeLoadedEditTemplate(profile()));
    EXPECT_EQ(readSelectedTemplateIndex(profile()), 3);
    EXPECT_TRUE(readLoadedEditTemplate(profile()));

    // Both values are stored as text under General and are read back raw through IniFile.
    const ikm::support::IniFile ini(configIniPath(profile()));
    EXPECT_EQ(ini.readString(QStringLiteral("General"), QStringLiteral("template")), u"3");
    EXPECT_EQ(ini.readString(QStringLiteral("General"), QStringLiteral("loadededittemplate")),
              u"1");
}

} // namespace
