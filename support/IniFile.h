#pragma once

#include <QString>

namespace ikm::support {

// INI file with the Windows private-profile rules: sections and keys compare
// case-insensitively, the first match wins, surrounding quotes of a value are
// stripped on read, and the file (with its folder) is created on first write.
// readString reads the file anew on every call; readStringCached keeps it.
class IniFile
{
public:
    explicit IniFile(QString path);

    const QString& path() const { return m_path; }

    // The value, or `defaultValue` when the file, section or key is missing.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue = QString()) const;
    // The same answer as readString, from a copy of the file parsed once per
    // process and parsed again when the file's size or modification time
    // changes. For files read far more often than written (the language
    // catalogues, asked for every text the windows show).
    QString readStringCached(const QString& section, const QString& key,
                             const QString& defaultValue = QString()) const;
    // Leading decimal digits of the value (optional sign), as
    // GetPrivateProfileInt; `defaultValue` when missing.
    int readInt(const QString& section, const QString& key, int defaultValue) const;
    // Replaces (or adds) the key; false when the file cannot be written.
    bool writeString(const QString& section, const QString& key, const QString& value);

private:
    QString m_path;
};

} // namespace ikm::support
