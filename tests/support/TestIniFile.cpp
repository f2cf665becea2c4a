/*
 * Exercises IniFile against files written byte for byte into a temporary folder owned by the
 * fixture. Reads follow the trimming, quoting, case and first-match rules shown in kSample.
 * readStringCached must agree with readString and follow every change on disk, and readInt parses
 * and clamps like GetPrivateProfileInt. Writes may touch only the target entry and must keep the
 * layout. Written values must read back unchanged, and odd encodings must survive other entries
 * being written. Texts that would alter the file's structure are refused, as is a write whose
 * folder cannot be made.
 */
#include "support/IniFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm::support;

namespace {

class IniFileTest : public ::testing::Test
{
protected:
    // Creates or truncates the file and returns its path. The QFile closes when it goes out of
    // scope, so the bytes are on disk before any IniFile reads them.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("t.ini"))
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Each test gets its own folder, which is removed with the fixture.
    QTemporaryDir m_dir;
};

// Each line is matched by a case below. The uppercase LANG line is a duplicate of lang and is
// never read, because the first match wins.
const QByteArray kSample = "orphan=before any section\n"
                           "[General]\n"
                           "lang = de \n"
                           "Quoted=\"  spaced  \"\n"
                           "Single='x'\n"
                           "Lonely=\"\n"
                           "; comment=not a key\n"
                           "no equals sign\n"
                           "Empty=\n"
                           "LANG=second wins never\n"
                           "eq=a=b\n"
                           "\n"
                           "[ Other ]\n"
                           "lang=fr\n"
                           "[general]\n"
                           "late=in a repeated section\n";

} // namespace

TEST_F(IniFileTest, ReadsWithPrivateProfileRules)
{
    const IniFile ini(write(kSample));
    struct Case
    {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"General", "lang", "de"},             // spaces around '=' and value trimmed
        {"GENERAL", "LaNg", "de"},             // case-insensitive, first match wins
        {"General", "quoted", "  spaced  "},   // quotes stripped, inner spaces kept
        {"General", "Single", "x"},            //
        {"General", "Lonely", "\""},           // a lone quote is kept
        {"General", "Empty", ""},              // present but empty: not the default
        {"General", "eq", "a=b"},              // only the first '=' separates
        {"Other", "lang", "fr"},               // section name trimmed
        {"General", "; comment", "<default>"}, // comments are not keys
        {"General", "orphan", "<default>"},    // keys before any section are ignored
        {"General", "late", "<default>"},      // only the first matching section counts
        {"Missing", "lang", "<default>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.readString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                 QStringLiteral("<default>")),
                  QString::fromUtf8(c.expected))
            << c.section << "/" << c.key;
        // The cached path must give exactly the same answer as readString for every case.
        EXPECT_EQ(ini.readStringCached(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                       QStringLiteral("<default>")),
                  QString::fromUtf8(c.expected))
            << "cached " << c.section << "/" << c.key;
    }
    // A file that does not exist gives the default.
    EXPECT_EQ(IniFile(m_dir.filePath(QStringLiteral("none.ini")))
                  .readString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")),
              QStringLiteral("d"));
}

// The cache must never answer from an older version of the file: a catalogue
// edited, replaced, removed or created while the program runs is read anew.
TEST_F(IniFileTest, CachedReadFollowsChangesOfTheFile)
{
    const QString path = m_dir.filePath(QStringLiteral("cat.ini"));
    const IniFile ini(path);
    const auto read = [&ini] {
        return ini.readStringCached(QStringLiteral("STRING"), QStringLiteral("Open"),
                                    QStringLiteral("<none>"));
    };
    // The first read happens while the file is missing, so the cache starts out with a missing
    // entry.
    EXPECT_EQ(read(), QStringLiteral("<none>")); // not there yet
    write("[STRING]\nOpen=Offnen\n", QStringLiteral("cat.ini"));
    EXPECT_EQ(read(), QStringLiteral("Offnen"));
    // The new content has the same size as the old, so size alone cannot show the change. The
    // modification time is therefore moved 5 s ahead.
    write("[STRING]\nOpen=Ouvrir\n", QStringLiteral("cat.ini")); // same size, rewritten
    QFile touched(path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                    QFileDevice::FileModificationTime));
    touched.close();
    EXPECT_EQ(read(), QStringLiteral("Ouvrir"));
    // A separate IniFile object writes the file, and ini's cache still has to see the change.
    IniFile writer(path);
    ASSERT_TRUE(writer.writeString(QStringLiteral("STRING"), QStringLiteral("Open"),
                                   QStringLiteral("Apri la finestra")));
    EXPECT_EQ(read(), QStringLiteral("Apri la finestra"));
    ASSERT_TRUE(QFile::remove(path));
    // After the file is removed, the default comes back.
    EXPECT_EQ(read(), QStringLiteral("<none>"));
}

TEST_F(IniFileTest, ReadIntFollowsGetPrivateProfileInt)
{
    const IniFile ini(write("[S]\n"
                            "plain=42\n"
                            "neg=-15\n"
                            "plus=+7\n"
                            "trailing=12abc\n"
                            "text=abc\n"
                            "empty=\n"
                            "quoted=\"3\"\n"
                            "huge=99999999999999999999\n"
                            "hugeneg=-99999999999999999999\n"));
    // Parsing stops at the first non-digit, so "12abc" gives 12. Text or an empty value gives 0,
    // quotes are stripped, overflow clamps to INT_MAX or INT_MIN, and a missing key gives the
    // default 99.
    const std::pair<const char*, int> cases[] = {
        {"plain", 42}, {"neg", -15},  {"plus", 7},       {"trailing", 12},     {"text", 0},
        {"empty", 0},  {"quoted", 3}, {"huge", INT_MAX}, {"hugeneg", INT_MIN}, {"missing", 99},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(ini.readInt(QStringLiteral("S"), QString::fromUtf8(key), 99), expected) << key;
    }
}

TEST_F(IniFileTest, ToleratesAnyBytesAndLegacyEncodings)
{
    // Windows-1252 / Latin-1 text (not valid UTF-8) and a UTF-8 byte-order mark.
    EXPECT_EQ(IniFile(write("[S]\nname=Caf\xE9\n", QStringLiteral("latin.ini")))
                  .readString(QStringLiteral("S"), QStringLiteral("name")),
              QStringLiteral(u"Caf\u00e9"));
    // The UTF-8 mark is skipped and the rest is decoded as UTF-8.
    EXPECT_EQ(IniFile(write("\xEF\xBB\xBF[S]\nk=\xE2\x82\xAC\n", QStringLiteral("bom.ini")))
                  .readString(QStringLiteral("S"), QStringLiteral("k")),
              QStringLiteral(u"\u20ac"));
    // UTF-16 with its mark, as Windows editors save catalogues.
    const QString utf16 = QStringLiteral(u"[S]\r\nk=\u00fc\r\n");
    QByteArray bytes("\xFF\xFE");
    // The string's 16-bit units are appended as raw bytes after the FF FE mark.
    bytes.append(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2);
    EXPECT_EQ(IniFile(write(bytes, QStringLiteral("utf16.ini")))
                  .readString(QStringLiteral("S"), QStringLiteral("k")),
              QStringLiteral(u"\u00fc"));

    QByteArray noise;
    for (int i = 0; i < 4096; ++i) {
        // Fills 4096 bytes with varied values; a valid section and stray bracket and '=' lines
        // follow.
        noise.append(char((i * 7919) & 0xFF));
    }
    noise.append("\n[S]\nk=v\n[\n=\n]");
    const IniFile noisy(write(noise, QStringLiteral("noise.ini")));
    EXPECT_EQ(noisy.readString(QStringLiteral("S"), QStringLiteral("k")), QStringLiteral("v"));
    // A second object on the same path writes the file, and reading through noisy afterwards shows
    // the new value.
    IniFile writable(noisy.path());
    EXPECT_TRUE(
        writable.writeString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("w")));
    EXPECT_EQ(noisy.readString(QStringLiteral("S"), QStringLiteral("k")), QStringLiteral("w"));
}

TEST_F(IniFileTest, WriteCreatesFileAndFolders)
{
    const QString path = m_dir.filePath(QStringLiteral("a/b/config.ini"));
    IniFile ini(path);
    ASSERT_TRUE(ini.writeString(QStringLiteral("General"), QStringLiteral("lang"),
                                QStringLiteral(u"fr \u00e9")));
    // The section is created, and the value is stored as UTF-8 with LF line ends.
    EXPECT_EQ(contents(path), QByteArray("[General]\nlang=fr \xC3\xA9\n"));
    // Only config.ini remains in the new folder.
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("a/b"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("config.ini")}); // no temporary left behind
}

TEST_F(IniFileTest, WriteChangesOnlyTheEntry)
{
    struct Case
    {
        const char* name;
        QByteArray before;
        const char* section;
        const char* key;
        QByteArray after;
    };
    // Sections and keys match without regard to case, and a replaced line is rewritten with the
    // key as given and no spaces. New keys go after the section's last entry, and a missing final
    // newline is added before a new section.
    const Case cases[] = {
        {"replace keeps comments, spacing and CRLF",
         "; top\r\n[General]\r\n  Template = 3 \r\nlang=en\r\n[Other]\r\nx=1\r\n", "general",
         "TEMPLATE", "; top\r\n[General]\r\nTEMPLATE=9\r\nlang=en\r\n[Other]\r\nx=1\r\n"},
        {"new key goes to the end of its section, before blank lines",
         "[General]\nlang=en\n\n[Other]\nx=1\n", "General", "template",
         "[General]\nlang=en\ntemplate=9\n\n[Other]\nx=1\n"},
        {"missing section is appended", "[General]\nlang=en", "Other", "template",
         "[General]\nlang=en\n[Other]\ntemplate=9\n"},
        {"first of duplicate keys is replaced", "[S]\nk=1\nk=2\n", "S", "k", "[S]\nk=9\nk=2\n"},
    };
    for (const Case& c : cases) {
        const QString path = write(c.before);
        IniFile ini(path);
        ASSERT_TRUE(ini.writeString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                    QStringLiteral("9")))
            << c.name;
        // The whole file is compared, so any change outside the entry fails.
        EXPECT_EQ(contents(path), c.after) << c.name;
    }
}

TEST_F(IniFileTest, WrittenValuesReadBackUnchanged)
{
    // Reading trims and strips one pair of quotes; such values are stored quoted.
    const QString values[] = {
        QStringLiteral("  75 "), QStringLiteral(" "),       QStringLiteral("\"x\""),
        QStringLiteral("'x'"),   QStringLiteral("\"  \""),  QStringLiteral(u"\u00a0nbsp"),
        QStringLiteral("\""),    QStringLiteral("'a\" b "), QStringLiteral("plain text"),
    };
    IniFile ini(m_dir.filePath(QStringLiteral("v.ini")));
    for (const QString& value : values) {
        // Each value overwrites the same key and must read back exactly as written.
        ASSERT_TRUE(ini.writeString(QStringLiteral("S"), QStringLiteral("k"), value));
        EXPECT_EQ(ini.readString(QStringLiteral("S"), QStringLiteral("k")), value)
            << value.toStdString();
    }
    // The last value, plain text, is stored without quotes.
    EXPECT_EQ(contents(ini.path()), QByteArray("[S]\nk=plain text\n")); // plain ones stay plain
    ASSERT_TRUE(ini.writeString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral(" a")));
    // A leading space forces the value into quotes.
    EXPECT_EQ(contents(ini.path()), QByteArray("[S]\nk=\" a\"\n"));
}

TEST_F(IniFileTest, WriteKeepsOtherEntriesOfOddFilesAsRead)
{
    // Adds an FF FE mark followed by the text's raw 16-bit units.
    auto utf16 = [](const QString& text) {
        QByteArray bytes("\xFF\xFE");
        bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        return bytes;
    };
    const std::pair<const char*, QByteArray> files[] = {
        // Stored as UTF-8 after the write, which cannot hold the lone surrogate.
        {"UTF-16 with an unpaired surrogate",
         utf16(QStringLiteral(u"[General]\r\nlang=a") + QChar(0xDC3D) + QStringLiteral(u"b\r\n"))},
        // A mark beyond the first would become the written file's own mark.
        {"repeated byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF[General]\nlang=1\n"},
        {"UTF-16 and more marks", utf16(QStringLiteral(u"\ufeff\ufeff[General]\r\nlang=1\r\n"))},
    };
    for (const auto& [name, bytes] : files) {
        // Writing another key must not change what lang reads as, and lang itself must then be
        // writable.
        IniFile ini(write(bytes));
        const QString before = ini.readString(QStringLiteral("General"), QStringLiteral("lang"));
        ASSERT_TRUE(
            ini.writeString(QStringLiteral("General"), QStringLiteral("new"), QStringLiteral("2")))
            << name;
        EXPECT_EQ(ini.readString(QStringLiteral("General"), QStringLiteral("lang")), before)
            << name;
        ASSERT_TRUE(
            ini.writeString(QStringLiteral("General"), QStringLiteral("lang"), QStringLiteral("3")))
            << name;
        EXPECT_EQ(ini.readString(QStringLiteral("General"), QStringLiteral("lang")),
                  QStringLiteral("3"))
            << name;
    }
}

TEST_F(IniFileTest, RefusesTextsThatWouldChangeTheFileStructure)
{
    const QByteArray before = "[General]\nlang=en\n";
    const QString path = write(before);
    IniFile ini(path);
    // Line breaks in a value, and an '=', a leading '[' or a leading ';' in a key, would each
    // create or hide lines. So would a ']' in a section name, an empty section or a blank key.
    const std::tuple<QString, QString, QString> bad[] = {
        {QStringLiteral("General"), QStringLiteral("lang"), QStringLiteral("x\n[Evil]\nk=v")},
        {QStringLiteral("General"), QStringLiteral("lang"), QStringLiteral("x\ry")},
        {QStringLiteral("General"), QStringLiteral("a=b"), QStringLiteral("v")},
        {QStringLiteral("General"), QStringLiteral("[k"), QStringLiteral("v")},
        {QStringLiteral("General"), QStringLiteral(";k"), QStringLiteral("v")},
        {QStringLiteral("Gen]eral"), QStringLiteral("k"), QStringLiteral("v")},
        {QStringLiteral(""), QStringLiteral("k"), QStringLiteral("v")},
        {QStringLiteral("General"), QStringLiteral(" "), QStringLiteral("v")},
    };
    for (const auto& [section, key, value] : bad) {
        EXPECT_FALSE(ini.writeString(section, key, value)) << key.toStdString();
    }
    // None of the refused writes touched the file.
    EXPECT_EQ(contents(path), before);
}

TEST_F(IniFileTest, WriteFailsCleanlyWhenFolderCannotBeMade)
{
    // A plain file named "file" blocks creating the folder file/sub.
    write("x", QStringLiteral("file"));
    IniFile ini(m_dir.filePath(QStringLiteral("file/sub/config.ini")));
    EXPECT_FALSE(ini.writeString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v")));
    // The blocking file keeps its content after the failed write.
    EXPECT_EQ(contents(m_dir.filePath(QStringLiteral("file"))), QByteArray("x"));
}
