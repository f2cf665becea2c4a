/*
 * Exercises CLangs, which reads translations from INI-style catalogues named <id>.mo in a language
 * folder and keeps its choice of language in static members. The LangsTest fixture points the
 * language and profile folders at fresh temporary folders, fixes the locale and the current id
 * before each test, and clears them afterwards. Each test writes catalogue or config files and
 * then calls the static methods: lookups through IDS, fallback to English, mapping a locale to an
 * id, the start-up choice and storing the language. The last test reads the shipped catalogues
 * with its own parser, apart from CLangs.
 */
#include "support/Langs.h"

#include "support/IniFile.h"
#include "support/Log.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm::support;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // ASSERT_TRUE is allowed here because the helper returns void; a failed open ends this helper
    // and marks the test failed, while the calling test keeps running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class LangsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_langs.isValid() && m_profile.isValid());
        CLangs::setLangFolder(m_langs.path());
        CLangs::setProfileFolder(m_profile.path());
        // en-GB fixes what the locale-based choice sees, so "auto" resolves to en unless a test
        // sets another locale.
        CLangs::setLocaleNameForTests(QStringLiteral("en-GB"));
        CLangs::m_curLangID = QStringLiteral("en");
        // Values are written with a literal backslash before n and t. The de catalogue also holds
        // a two-character key and an empty value, which the lookup test expects IDS to pass over.
        writeFile(m_langs.filePath(QStringLiteral("en.mo")),
                  "[General]\nlanguage=English\n[STRING]\nHello there=Hello (en)\n");
        writeFile(m_langs.filePath(QStringLiteral("de.mo")),
                  "[General]\nlanguage=Deutsch\n"
                  "[STRING]\n"
                  "Hello there=Hallo\n"
                  "Two lines=Zeile eins\\nZeile zwei\\tmit Tab\n"
                  "ok=NEIN\n"
                  "Empty=\n");
    }

    void TearDown() override
    {
        // CLangs keeps these settings in static members, so they are reset here to keep one test's
        // folders and language out of the next.
        CLangs::setLangFolder(QString());
        CLangs::setProfileFolder(QString());
        CLangs::m_curLangID.clear();
    }

    QTemporaryDir m_langs;
    QTemporaryDir m_profile;
};

// Keys and values of the [STRING] section of a catalogue, as written.
QMap<QString, QString> stringSection(const QString& path)
{
    QFile file(path);
    // ADD_FAILURE is non-fatal, so the helper can still return an empty map; the caller's
    // ASSERT_FALSE on isEmpty then stops the test.
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    QMap<QString, QString> entries;
    bool inStrings = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // Any header switches sections: only a line that trims to [STRING] turns collection on,
        // and every other header turns it off again.
        if (line.startsWith(QLatin1Char('['))) {
            inStrings = line.trimmed() == QLatin1String("[STRING]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq > 0 skips lines without '=' and lines starting with it; the key ends at the first
        // '=', so "a=b=c" gives key a and value b=c.
        if (inStrings && eq > 0) {
            const QString key = line.left(eq).trimmed();
            // A key written twice would quietly replace the first value in the map, so it is
            // reported instead.
            EXPECT_FALSE(entries.contains(key)) << "duplicate key " << key.toStdString();
            entries.insert(key, line.mid(eq + 1).trimmed());
        }
    }
    return entries;
}

QStringList placeholders(const QString& text)
{
    // Matches a percent sign, optional digits and dots, then a letter or a second percent: "%d of
    // %.2f%%" yields %d, %.2f and %%.
    static const QRegularExpression format(QStringLiteral("%[0-9.]*[a-zA-Z%]"));
    QStringList found;
    // Matches are kept in text order, so a translation that reorders placeholders compares
    // unequal.
    for (auto it = format.globalMatch(text); it.hasNext();) {
        found << it.next().captured();
    }
    return found;
}

} // namespace

TEST_F(LangsTest, LooksTextsUpInTheCurrentCatalogue)
{
    CLangs::m_curLangID = QStringLiteral("de");
    // The catalogue path is the language folder plus the current id and .mo.
    EXPECT_EQ(CLangs::GetLangFile(), m_langs.filePath(QStringLiteral("de.mo")));
    EXPECT_EQ(CLangs::IDS(QStringLiteral("Hello there")), QStringLiteral("Hallo"));
    // Blanks and tabs around the key are ignored.
    EXPECT_EQ(CLangs::IDS(QStringLiteral("  Hello there \t")), QStringLiteral("Hallo"));
    // The backslash escapes written in SetUp come back as a real newline and tab.
    EXPECT_EQ(CLangs::IDS(QStringLiteral("Two lines")),
              QStringLiteral("Zeile eins\nZeile zwei\tmit Tab"));
    // Two characters or fewer are never looked up, even when the catalogue has them.
    EXPECT_EQ(CLangs::IDS(QStringLiteral("ok")), QStringLiteral("ok"));
    // Missing and empty entries keep the English text.
    EXPECT_EQ(CLangs::IDS(QStringLiteral("Not translated")), QStringLiteral("Not translated"));
    EXPECT_EQ(CLangs::IDS(QStringLiteral("Empty")), QStringLiteral("Empty"));
    // Unlike IDS, which falls back to the text it was given, GetTranslatedString returns an empty
    // string for a missing key.
    EXPECT_EQ(CLangs::GetTranslatedString(QStringLiteral("STRING"), QStringLiteral("Missing")),
              QString());

    QString name;
    // GetMetaOfIniFile returns 1 and the [General] language value for a readable catalogue, and 0
    // for a file that does not exist.
    EXPECT_EQ(CLangs::GetMetaOfIniFile(CLangs::GetLangFile(), name), 1);
    EXPECT_EQ(name, QStringLiteral("Deutsch"));
    EXPECT_EQ(CLangs::GetMetaOfIniFile(m_langs.filePath(QStringLiteral("xx.mo")), name), 0);
}

TEST_F(LangsTest, LongValueIsCut)
{
    writeFile(m_langs.filePath(QStringLiteral("de.mo")),
              "[STRING]\nLong=" + QByteArray(6000, 'w') + "\n");
    CLangs::m_curLangID = QStringLiteral("de");
    // 6000 characters are stored and 5119 come back.
    EXPECT_EQ(CLangs::IDS(QStringLiteral("Long")).size(), 5119);
}

TEST_F(LangsTest, MissingCatalogueFallsBackToEnglish)
{
    // No id here has a catalogue of its own: fr has no file, the empty id and ../de are expected
    // to give en.mo too, and auto resolves through the en-GB locale to en.
    for (const char* id : {"fr", "", "../de", "auto"}) {
        CLangs::m_curLangID = QString::fromUtf8(id);
        EXPECT_EQ(CLangs::GetLangFile(), m_langs.filePath(QStringLiteral("en.mo"))) << id;
        EXPECT_EQ(CLangs::IDS(QStringLiteral("Hello there")), QStringLiteral("Hello (en)")) << id;
    }
    // Without en.mo every text stays as it is.
    QFile::remove(m_langs.filePath(QStringLiteral("en.mo")));
    CLangs::m_curLangID = QStringLiteral("fr");
    // With neither fr.mo nor en.mo, IDS returns its argument unchanged.
    EXPECT_EQ(CLangs::IDS(QStringLiteral("Hello there")), QStringLiteral("Hello there"));
}

TEST_F(LangsTest, CatalogueIsReadOnEveryLookup)
{
    CLangs::m_curLangID = QStringLiteral("de");
    EXPECT_EQ(CLangs::IDS(QStringLiteral("Hello there")), QStringLiteral("Hallo"));
    // The file changes between two lookups with no reload call, and the second lookup already sees
    // the new value.
    writeFile(m_langs.filePath(QStringLiteral("de.mo")), "[STRING]\nHello there=Servus\n");
    EXPECT_EQ(CLangs::IDS(QStringLiteral("Hello there")), QStringLiteral("Servus"));
}

TEST_F(LangsTest, LocaleNamesMapToLanguages)
{
    // Traditional Chinese, by script or by the TW, HK and MO regions, maps to zh_TW; bare zh and
    // zh-CN map to zh_CN; ru-RU and the empty name map to nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"en-GB", "en"},         {"de-AT", "de"},    {"fr-CA", "fr"},    {"ja-JP", "ja"},
        {"zh-Hant-TW", "zh_TW"}, {"zh-HK", "zh_TW"}, {"zh-MO", "zh_TW"}, {"zh-TW", "zh_TW"},
        {"zh-CN", "zh_CN"},      {"zh", "zh_CN"},    {"es-MX", "es"},    {"it-IT", "it"},
        {"pt-BR", "pt"},         {"ru-RU", ""},      {"", ""},
    };
    for (const auto& [locale, expected] : cases) {
        CLangs::setLocaleNameForTests(QString::fromUtf8(locale));
        QString id;
        // AutoLangID returns 1 and fills in the id when the locale maps, and returns 0 with an
        // empty id otherwise.
        EXPECT_EQ(CLangs::AutoLangID(id), *expected ? 1 : 0) << locale;
        EXPECT_EQ(id, QString::fromUtf8(expected)) << locale;

        CLangs::m_curLangID = QStringLiteral("auto");
        // With the current id set to auto, GetLangID reports the locale's id, or en when
        // AutoLangID finds none: ru-RU gives en.
        EXPECT_EQ(CLangs::GetLangID(), QString::fromUtf8(*expected ? expected : "en")) << locale;
    }
}

TEST_F(LangsTest, AutoLangIdLogsTheLocale)
{
    const QString log = m_profile.filePath(QStringLiteral("log.txt"));
    InitLog4cplus(log);
    QString id;
    CLangs::setLocaleNameForTests(QStringLiteral("de-AT"));
    (void)CLangs::AutoLangID(id);
    CLangs::setLocaleNameForTests(QString());
    (void)CLangs::AutoLangID(id);
    ShutdownLog4cplus();

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    // Both lines end with a blank after the message, as the expected text shows.
    EXPECT_TRUE(lines[0].endsWith(" - INFO The current user's locale is de-AT. "))
        << lines[0].data();
    EXPECT_TRUE(lines[1].endsWith(" - ERROR Failed to get the current user's default locale. "))
        << lines[1].data();
}

TEST_F(LangsTest, StartChoiceAndStoredLanguage)
{
    const QString config = m_profile.filePath(QStringLiteral("config.ini"));
    struct Case
    {
        const char* stored; // nullptr: no config.ini
        const char* locale;
        const char* chosen;
    };
    // In order: a stored language beats the locale; an empty stored value or a missing config.ini
    // falls back to the locale; an empty stored value with an unmapped locale ends at en.
    const Case cases[] = {
        {"fr", "de-DE", "fr"},
        {"", "de-DE", "de"},
        {nullptr, "pt-BR", "pt"},
        {"", "ru-RU", "en"},
    };
    for (const Case& c : cases) {
        // Each case starts without config.ini; template=2 is written beside lang so the end of the
        // test can check that saving keeps other keys.
        QFile::remove(config);
        if (c.stored != nullptr) {
            writeFile(config, QByteArray("[General]\nlang=") + c.stored + "\ntemplate=2\n");
        }
        CLangs::setLocaleNameForTests(QString::fromUtf8(c.locale));
        CLangs::chooseAtStart();
        EXPECT_EQ(CLangs::m_curLangID, QString::fromUtf8(c.chosen)) << c.locale;
    }

    // config.ini here is the one left by the last case, with an empty lang and template=2.
    CLangs::m_curLangID = QStringLiteral("zh_TW");
    CLangs::SaveCurrentLangToConfig();
    QString stored;
    CLangs::GetLastLangConfig(stored);
    EXPECT_EQ(stored, QStringLiteral("zh_TW"));
    // Saving the language leaves template as it was, so it still reads 2 and not the -1 default.
    EXPECT_EQ(IniFile(config).readInt(QStringLiteral("General"), QStringLiteral("template"), -1),
              2);
}

// The shipped catalogues: every German text has a French twin and back, and no
// translation loses or invents a printf placeholder.
TEST(ShippedCatalogues, TranslateTheSameTexts)
{
    // IKM_SOURCE_DIR comes from the build, so this reads the catalogues in the source tree, not
    // the temporary ones.
    const QString folder = QStringLiteral(IKM_SOURCE_DIR "/locales");
    QString name;
    ASSERT_EQ(CLangs::GetMetaOfIniFile(folder + QStringLiteral("/en.mo"), name), 1);
    EXPECT_EQ(name, QStringLiteral("English"));

    const auto de = stringSection(folder + QStringLiteral("/de.mo"));
    const auto fr = stringSection(folder + QStringLiteral("/fr.mo"));
    ASSERT_FALSE(de.isEmpty());
    // QMap keeps its keys sorted, so this compares the two key sets whatever their order in the
    // files.
    EXPECT_EQ(de.keys(), fr.keys());
    for (const auto* catalogue : {&de, &fr}) {
        for (auto it = catalogue->begin(); it != catalogue->end(); ++it) {
            EXPECT_FALSE(it.value().isEmpty()) << it.key().toStdString();
            EXPECT_EQ(placeholders(it.value()), placeholders(it.key())) << it.key().toStdString();
        }
    }
    // These keys must be in the German catalogue and, by the key comparison above, in the French
    // one too.
    for (const char* key : {"Top Left", "Bottom Right", "Loading...", "name is empty",
                            "Please restart the program to apply the changes."}) {
        EXPECT_TRUE(de.contains(QString::fromUtf8(key))) << key;
    }
}
