#pragma once

#include <QByteArray>
#include <QPainterPath>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace ikm::render {

// A line of text as the PDF drawing needs it: measureText's box and
// textPath's outlines with the box's top-left corner at (0, 0).
struct TextOutline
{
    QSizeF box;
    QPainterPath path;
};

// Which text to lay out. `faceName` is the layer's face as stored; it goes
// through resolveFontFamily. `weight` uses LOGFONT values.
struct OutlineRequest
{
    QString faceName;
    double pixelSize = 0.0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    QString text;
};

// Lays the text out with the fonts, as makeTextFont, measureText and
// textPath do; no cache.
TextOutline layOutText(const OutlineRequest& request);

// What a lookup found.
struct OutlineLookup
{
    TextOutline outline;
    bool hit = false;    // read from a valid entry; no font was touched
    bool stored = false; // laid out and written as a new entry
};

// A persistent cache of laid-out text, so that a run which repeats an earlier
// run's text needs no fontconfig and no font database at all: starting those
// costs more than the rest of a small document's watermarking.
//
// An entry's file name is a SHA-256 over the request, the Qt and fontconfig
// versions and the environment that steers font resolution. The entry holds
// the stamps (path, modification time, size, inode) of fontconfig's
// configuration files, font folders and cache folders, and of the program and
// the libraries that lay out text, taken after laying out; it is used only while every stamp still
// matches, the rule fontconfig applies to its own caches. A hit gives the same doubles as laying
// out. Entries are replaced whole (a temporary file renamed into place), so processes running side
// by side never read half an entry; one that does not parse, from a crash or anything else, is a
// miss. The folder keeps at most kMaxEntries entries, the least recently used removed first. A
// folder that cannot be written means laying out every time. Thread-safe.
class OutlineCache
{
public:
    static constexpr int kMaxEntries = 256;

    // `folder` empty: never cached.
    explicit OutlineCache(QString folder);

    // The user's cache: <generic cache location>/inkmark/outlines.
    static OutlineCache& standard();

    const QString& folder() const { return m_folder; }

    OutlineLookup lookup(const OutlineRequest& request) const;
    TextOutline outline(const OutlineRequest& request) const { return lookup(request).outline; }

    // The entry's file for `request` (it may not exist).
    QString entryPath(const OutlineRequest& request) const;

private:
    bool store(const QByteArray& key, const TextOutline& outline) const;
    void prune() const;

    QString m_folder;
};

namespace outline_detail {

// The state of a file or folder that fontconfig read; all -1 when missing.
struct Stamp
{
    QByteArray path;
    qint64 mtimeNs = -1;
    qint64 size = -1;
    qint64 inode = -1;
    qint64 device = -1;
    bool operator==(const Stamp&) const = default;
};

struct Entry
{
    std::vector<Stamp> stamps;
    TextOutline outline;
};

// The cache key of a request in the current environment (32 bytes).
QByteArray keyOf(const OutlineRequest& request);

Stamp stampOf(const QByteArray& path);

// fontconfig's configuration files, font folders and cache folders, stamped.
std::vector<Stamp> fontconfigStamps();
// The program and the loaded libraries that lay out text: an update of any
// of them may change outlines without changing a version number.
std::vector<Stamp> codeStamps();

QByteArray encodeEntry(const QByteArray& key, const Entry& entry);
// Any bytes: nullopt unless they are a whole, intact entry for `key`.
std::optional<Entry> decodeEntry(const QByteArray& bytes, const QByteArray& key);

} // namespace outline_detail

} // namespace ikm::render
