/*
 * Keeps the process-wide language choice and reads translated texts. chooseAtStart takes the
 * identifier from the lang entry in config.ini's [General] section, then from the system locale
 * through AutoLangID, then falls back to "en"; SaveCurrentLangToConfig writes it back. GetLangFile
 * maps the identifier to <folder>/<id>.mo, falling back to en.mo. GetTranslatedString and IDS look
 * texts up in that file through the cached INI reader. The folder and locale overrides are read on
 * each call, so a change applies to the next lookup.
 */
#include "support/Langs.h"

#include "support/IniFile.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Utilities.h"

#include <QFileInfo>
#include <QLocale>

#include <array>
#include <optional>

namespace ikm::support {

namespace {

// Sizes of the reads' buffers, less their terminating character.
constexpr qsizetype kMaxLangIdChars = 259;
constexpr qsizetype kMaxValueChars = 5119;
constexpr qsizetype kMaxMetaChars = 254;
constexpr qsizetype kMaxLocaleChars = 85;

QString s_profileFolder;
QString s_langFolder;
std::optional<QString> s_localeName;

// The profile folder comes from setProfileFolder when one was set, and otherwise from the
// application data folder.
QString configFile()
{
    const QString profile = s_profileFolder.isEmpty() ? GetAppDataFolder() : s_profileFolder;
    return profile + QStringLiteral("/config.ini");
}

struct LocaleRule
{
    // Holds up to four substrings; unused slots are null and are skipped.
    std::array<const char16_t*, 4> needles;
    const char16_t* id;
};

// Order matters: the first rule whose text occurs in the locale name wins.
const std::array<LocaleRule, 9> kLocaleRules{{
    {{u"en"}, u"en"},
    {{u"de"}, u"de"},
    {{u"fr"}, u"fr"},
    {{u"ja"}, u"ja"},
    {{u"zh-Hant", u"zh-HK", u"zh-MO", u"zh-TW"}, u"zh_TW"},
    {{u"zh"}, u"zh_CN"},
    {{u"es"}, u"es"},
    {{u"it"}, u"it"},
    {{u"pt"}, u"pt"},
}};

} // namespace

QString CLangs::m_curLangID;

void CLangs::setProfileFolder(const QString& profileFolder)
{
    s_profileFolder = profileFolder;
}

void CLangs::setLangFolder(const QString& folder)
{
    s_langFolder = folder;
}

void CLangs::setLocaleNameForTests(const QString& name)
{
    s_localeName = name;
}

void CLangs::GetLastLangConfig(QString& id)
{
    id = IniFile(configFile())
             .readString(QStringLiteral("General"), QStringLiteral("lang"))
             .left(kMaxLangIdChars);
}

void CLangs::SaveCurrentLangToConfig()
{
    // Nothing to report to at exit; a failed write keeps the previous choice.
    (void)IniFile(configFile())
        .writeString(QStringLiteral("General"), QStringLiteral("lang"), m_curLangID);
}

int CLangs::AutoLangID(QString& id)
{
    // The test override takes precedence over the system locale. The name is cut to the length of
    // the read buffer.
    const QString name = s_localeName.value_or(QLocale::system().bcp47Name()).left(kMaxLocaleChars);
    // Returns 0 and leaves `id` unchanged when there is no locale name or no rule matches.
    if (name.isEmpty()) {
        LogToFile(kLogError, "Failed to get the current user's default locale.");
        return 0;
    }
    LogToFile(kLogInfo, "The current user's locale is %s.", unicodeToUTF8(name).c_str());
    // Rules match by substring in table order, so any name containing an earlier rule's text takes
    // that rule. For this reason the traditional-Chinese rule must stay ahead of plain "zh".
    for (const LocaleRule& rule : kLocaleRules) {
        for (const char16_t* needle : rule.needles) {
            if (needle != nullptr && name.contains(QStringView(needle))) {
                id = QString::fromUtf16(rule.id);
                return 1;
            }
        }
    }
    return 0;
}

QString CLangs::GetLangFolder()
{
    return s_langFolder.isEmpty() ? GetExePath() + QStringLiteral("/locales") : s_langFolder;
}

QString CLangs::GetLangID()
{
    // "auto" means following the system locale on every call instead of using a stored identifier.
    if (m_curLangID != QLatin1String("auto")) {
        return m_curLangID;
    }
    QString id;
    return AutoLangID(id) != 0 ? id : QStringLiteral("en");
}

QString CLangs::GetLangFile()
{
    const QString folder = GetLangFolder();
    const QString id = GetLangID();
    // The identifier comes from config.ini; never let it leave the folder.
    if (!id.isEmpty() && !id.contains(QLatin1Char('/'))) {
        const QString file = QStringLiteral("%1/%2.mo").arg(folder, id);
        if (QFileInfo::exists(file)) {
            return file;
        }
    }
    // The English path is returned whenever the chosen file is missing or its identifier is
    // rejected, without checking that en.mo exists.
    return QStringLiteral("%1/en.mo").arg(folder);
}

QString CLangs::GetTranslatedString(const QString& section, const QString& key)
{
    const QString file = GetLangFile();
    // This runs for every text a window shows, so the file is parsed again only when its size or
    // modification time changes.
    QString value =
        IniFile(file).readStringCached(section, key.trimmed()).left(kMaxValueChars);
    if (value.isEmpty()) {
        return QString();
    }
    // Catalogue values store newline and tab as the two-character escapes; they are turned into
    // real characters here.
    value.replace(QLatin1String("\\n"), QLatin1String("\n"));
    value.replace(QLatin1String("\\t"), QLatin1String("\t"));
    return value;
}

QString CLangs::IDS(const QString& text)
{
    // Texts of two characters or fewer are returned unchanged, with no lookup.
    if (text.size() <= 2) {
        return text;
    }
    const QString translated = GetTranslatedString(QStringLiteral("STRING"), text);
    return translated.isEmpty() ? text : translated;
}

int CLangs::GetMetaOfIniFile(const QString& file, QString& name)
{
    // Returns 1 when the file names its language under [General] language, and 0 otherwise.
    name = IniFile(file)
               .readString(QStringLiteral("General"), QStringLiteral("language"))
               .left(kMaxMetaChars);
    return name.isEmpty() ? 0 : 1;
}

void CLangs::chooseAtStart()
{
    QString id;
    GetLastLangConfig(id);
    // A stored choice wins; without one the locale decides, and English is used when no locale
    // rule matches.
    if (id.isEmpty() && AutoLangID(id) == 0) {
        id = QStringLiteral("en");
    }
    m_curLangID = id;
}

} // namespace ikm::support
