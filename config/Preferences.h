#pragma once

#include "support/Result.h"

#include <QString>

#include <optional>

namespace ikm::config {

// Output settings of preference.xml as read for a run. Before any read all
// values are 0 or empty.
struct Preferences
{
    int OutputFolderOpts = 0;       // 0 = the source's folder, 1 = OutputFolderPath
    QString OutputFolderPath;
    int OutputFileNameOpts = 0;     // 0 = the source's base name, 1 = base name + suffix
    QString OutputFileNameSuffix;
    int OutputFormat = 0;           // page selection: 0 all, 1 odd, 2 even, 3 first
    int JpegQuality = 0;

    friend bool operator==(const Preferences&, const Preferences&) = default;
};

// "<profile>/preference.xml"
QString preferencePath(const QString& profileFolder);

// Writes the default preference.xml unless it exists; the default output
// folder is `personalFolder`. Fails when the file cannot be written.
Result<> CreateDefPreferenceConf(const QString& profileFolder, const QString& personalFolder);

// Reads preference.xml into `prefs` by forward search; missing file or
// elements leave values unchanged.
void GetConfFromXml(const QString& profileFolder, Preferences& prefs);

// Stores what the preferences window edits (the output folder and name
// rules and OutputFormat; JpegQuality and OpenQuickStartDlg stay) into the
// elements that exist, in file order; missing elements are not added. A
// missing file is first created with the defaults (output folder:
// `values.OutputFolderPath`), so the user's choice is never dropped. False,
// with nothing written, when the file cannot be read, has no `Preferences`
// element or cannot be written.
[[nodiscard]] bool SaveConfigToXml(const QString& profileFolder, const Preferences& values);

// The OpenQuickStartDlg value, when the file and element exist.
std::optional<int> readOpenQuickStartDlg(const QString& profileFolder);
// Replaces the data of an existing OpenQuickStartDlg element (1 = do not show).
// Fails when the file or the element is missing or the file cannot be
// written.
Result<> storeOpenQuickStartDlg(const QString& profileFolder, bool dontShow);

// config.ini of the profile folder, section "General".
QString configIniPath(const QString& profileFolder);

// Section and keys of config.ini.
inline constexpr QLatin1StringView kIniSectionGeneral{"General"};
inline constexpr QLatin1StringView kIniKeyTemplate{"template"};
inline constexpr QLatin1StringView kIniKeyLoadedEditTemplate{"loadededittemplate"};
inline constexpr QLatin1StringView kIniKeyLang{"lang"};

// "General"/"template": the remembered template index (default 0). Storing
// writes decimal text and creates config.ini when needed.
int readSelectedTemplateIndex(const QString& profileFolder);
bool storeSelectedTemplateIndex(const QString& profileFolder, int index);

// "General"/"loadededittemplate": true once the template editor has been
// closed, i.e. the user has set up a watermark at least once.
bool readLoadedEditTemplate(const QString& profileFolder);
bool storeLoadedEditTemplate(const QString& profileFolder);

// Integer text read as atoi does: optional leading white space and sign,
// then leading decimal digits; no digits give 0. Out-of-range values
// saturate instead of overflowing.
int xmlTextToInt(const QString& text);

} // namespace ikm::config
