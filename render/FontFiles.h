#pragma once

#include <QString>
#include <QStringList>

namespace ikm::render {

// TrueType font files: a font is offered to layers only when a file of the
// font folders carries the first word of its face name.
//
// The font folders are every folder fontconfig is normally set up with:
// <data dir>/fonts for each XDG data dir (/usr/share/fonts,
// /usr/local/share/fonts, ~/.local/share/fonts), ~/.fonts and Qt's fonts
// location, searched recursively. Fonts installed while the program runs are
// not seen once the list has entries.

// The folders above that exist, without duplicates.
QStringList defaultFontFolders();

// Bare names of the files below `folders` whose name contains ".ttf"
// (case-sensitive, anywhere in the name), lower-cased, in search order.
QStringList findTtfFontFiles(const QStringList& folders);

// True when the first word of `faceName` (up to the first space), lower-cased,
// is a substring of one of `files`. An empty word matches nothing.
bool faceInFontFiles(const QString& faceName, const QStringList& files);

// Appends the font files of the font folders to the program-wide list
// g_ttfFontsArr. Call only while that list is empty.
void EnumerateFontsFiles();

// Whether the face may be used: fills the program-wide list on first need
// (again on later calls while it stays empty), then faceInFontFiles.
// Thread-safe.
bool IsTtfFontAvailable(const QString& faceName);

// The program-wide list as it is now (a copy).
QStringList ttfFontFiles();

// Makes EnumerateFontsFiles search `folders` instead of the default ones and
// empties the program-wide list (tests). An empty list restores the default.
void setFontFoldersForTesting(const QStringList& folders);

} // namespace ikm::render
