#pragma once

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
// folder is `personalFolder`.
void CreateDefPreferenceConf(const QString& profileFolder, const QString& personalFolder);

// Reads preference.xml into `prefs` by forward search; missing file or
// elements leave values unchanged.
void GetConfFromXml(const QString& profileFolder, Preferences& prefs);

// The OpenQuickStartDlg value, when the file and element exist.
std::optional<int> readOpenQuickStartDlg(const QString& profileFolder);
// Replaces the data of an existing OpenQuickStartDlg element (1 = do not show).
void storeOpenQuickStartDlg(const QString& profileFolder, bool dontShow);

// config.ini of the profile folder, section "General".
QString configIniPath(const QString& profileFolder);

} // namespace ikm::config
