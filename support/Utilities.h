#pragma once

#include <QString>

#include <string>

namespace ikm::support {

// Creates the folder and every missing parent; an empty path does nothing.
void CreateAllDirectories(const QString& path);
// Recursive delete (read-only entries too); errors are ignored. Always 1.
// Never follows symbolic links out of the folder.
int DeleteFolder(const QString& path);
// The same delete, reporting 0 or the errno value of the first failure (a
// missing path is ENOENT); the rest is still deleted after a failure.
int removeFolderTree(const QString& path);
// Removes leading and trailing spaces, line feeds, carriage returns, tabs.
QString StringTrim(const QString& text);
QString StringTrimLeft(const QString& text);
QString StringTrimRight(const QString& text);
std::string unicodeToUTF8(const QString& text);

} // namespace ikm::support
