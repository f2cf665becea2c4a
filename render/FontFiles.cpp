/*
 * Keeps a program-wide, mutex-guarded list of lower-cased TrueType file names and answers whether
 * a face name's first word appears in one of them. defaultFontFolders yields existing canonical
 * folders, findTtfFontFiles walks them, and faceInFontFiles does the matching. IsTtfFontAvailable
 * fills the list on first need, while EnumerateFontsFiles fills it on request.
 * setFontFoldersForTesting swaps the folders and empties the list, so the next lookup gathers the
 * files again.
 */
#include "render/FontFiles.h"

#include "support/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>

namespace ikm::render {

namespace {

// Guards g_ttfFontsArr and g_testFolders.
std::mutex g_fontsMutex;
QStringList g_ttfFontsArr;
QStringList g_testFolders;

// Face names longer than this are cut, as the font dialog's buffer does.
constexpr int kFaceBufferChars = 260;

// Caller must hold g_fontsMutex. With no folders it logs and leaves the list empty, so
// IsTtfFontAvailable tries again on its next call.
void enumerateLocked()
{
    const QStringList folders = g_testFolders.isEmpty() ? defaultFontFolders() : g_testFolders;
    if (folders.isEmpty()) {
        support::LogToFile(support::kLogDebug, "Failed to find first file");
        return;
    }
    // Appends rather than replaces, so the list must be empty beforehand or names appear twice.
    g_ttfFontsArr.append(findTtfFontFiles(folders));
}

} // namespace

QStringList defaultFontFolders()
{
    QStringList candidates;
    for (const QString& data :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        candidates.append(data + QStringLiteral("/fonts"));
    }
    candidates.append(QDir::homePath() + QStringLiteral("/.fonts"));
    candidates.append(QStandardPaths::standardLocations(QStandardPaths::FontsLocation));

    QStringList folders;
    QStringList seen;
    for (const QString& folder : candidates) {
        // Canonical paths make links and relative spellings of one folder compare equal; a missing
        // folder gives an empty path and is skipped.
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (canonical.isEmpty() || !QFileInfo(canonical).isDir() || seen.contains(canonical)) {
            continue;
        }
        // A folder inside one already listed would list its files twice.
        const bool nested = std::any_of(seen.cbegin(), seen.cend(), [&](const QString& s) {
            // The added '/' keeps /usr/share/fonts2 from counting as inside /usr/share/fonts. Only
            // folders kept earlier are checked, so a child listed before its parent is still kept.
            return canonical.startsWith(s + QLatin1Char('/'));
        });
        if (nested) {
            continue;
        }
        seen.append(canonical);
        folders.append(canonical);
    }
    return folders;
}

QStringList findTtfFontFiles(const QStringList& folders)
{
    QStringList files;
    for (const QString& folder : folders) {
        // Links are not followed, so a link loop cannot trap the search.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString name = it.fileName();
            // The test runs before lower-casing, so "ARIAL.TTF" is left out while "arial.ttf.bak"
            // is kept.
            if (name.contains(u".ttf")) {
                files.append(name.toLower());
            }
        }
    }
    return files;
}

bool faceInFontFiles(const QString& faceName, const QStringList& files)
{
    const QString face = faceName.left(kFaceBufferChars - 1);
    qsizetype start = 0;
    // Only spaces count as blanks. For example, "  Liberation Sans" yields the word "liberation",
    // which matches "liberationsans-regular.ttf".
    while (start < face.size() && face.at(start) == QLatin1Char(' ')) {
        ++start;
    }
    qsizetype end = start;
    while (end < face.size() && face.at(end) != QLatin1Char(' ')) {
        ++end;
    }
    const QString word = face.mid(start, end - start).toLower();
    if (word.isEmpty()) {
        return false;
    }
    return std::any_of(files.cbegin(), files.cend(),
                       [&](const QString& file) { return file.contains(word); });
}

void EnumerateFontsFiles()
{
    std::lock_guard lock(g_fontsMutex);
    enumerateLocked();
}

bool IsTtfFontAvailable(const QString& faceName)
{
    QStringList files;
    {
        std::lock_guard lock(g_fontsMutex);
        if (g_ttfFontsArr.isEmpty()) {
            enumerateLocked();
        }
        // Copied under the lock so the matching below runs without holding it.
        files = g_ttfFontsArr;
    }
    return faceInFontFiles(faceName, files);
}

QStringList ttfFontFiles()
{
    std::lock_guard lock(g_fontsMutex);
    return g_ttfFontsArr;
}

void setFontFoldersForTesting(const QStringList& folders)
{
    std::lock_guard lock(g_fontsMutex);
    g_testFolders = folders;
    g_ttfFontsArr.clear();
}

} // namespace ikm::render
