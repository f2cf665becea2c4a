#pragma once

#include <QString>

namespace ikm::support {

// Translation of user-visible texts from the catalogues "<data>/locales/
// <id>.mo" (INI format). Static service, as every window uses it.
class CLangs
{
public:
    static QString m_curLangID;

    // Profile folder whose config.ini holds "General"/"lang".
    static void setProfileFolder(const QString& profileFolder);
    // Language folder override (tests); default "<support::dataFolder()>/locales".
    static void setLangFolder(const QString& folder);
    // Locale name override (tests); default QLocale::system().bcp47Name().
    // An empty name stands for a locale that cannot be obtained.
    static void setLocaleNameForTests(const QString& name);

    static void GetLastLangConfig(QString& id);
    static void SaveCurrentLangToConfig();
    static int AutoLangID(QString& id);
    static QString GetLangFolder();
    static QString GetLangID();
    static QString GetLangFile();
    static QString GetTranslatedString(const QString& section, const QString& key);
    static QString IDS(const QString& text);
    static int GetMetaOfIniFile(const QString& file, QString& name);

    // Start-up choice: stored language, else the locale's, else "en".
    static void chooseAtStart();
};

} // namespace ikm::support
