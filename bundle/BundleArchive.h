#pragma once

#include "support/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ikm::bundle {

// The archive side of a template bundle: a gzip-compressed POSIX tar file
// read and written through libarchive. Nothing here knows what the entries
// mean; TemplateBundle decides which names are allowed and how large each
// may be.

// How many bytes an entry of that name may hold; a negative value refuses
// the name as unknown.
using EntryCap = std::function<qint64(const QString& name)>;

struct ReadLimits
{
    int maxEntries = 0;
    qint64 maxTotalBytes = 0;
    EntryCap capFor;
};

// One regular file of the archive, written below the staging folder.
struct StagedEntry
{
    QString name;       // as in the archive: "manifest.xml", "layers/x.xml"
    QString stagedPath; // "<stage>/<name>"
    qint64 size = 0;
};

// True when `name` is a relative path of plain components: no empty, "."
// or ".." component, no leading '/', no '\\', no control characters, each
// component at most 255 bytes. Only such names can become staged files.
bool isPlainEntryName(const QString& name);

// Reads every entry of the bundle into `stageFolder` (which exists and is
// empty), refusing the whole archive on the first entry that is not a
// plain regular file (folders, links, devices, fifos, sparse files), has an
// unplain or unknown name, repeats a name (ignoring letter case), is larger
// than its cap, or passes the entry count or the total size; and when the archive is not a
// gzip-compressed tar file, is damaged or ends early. Subfolders of the
// stage are created as the names need them. On failure the stage may hold
// part of the entries: the caller discards it.
Result<std::vector<StagedEntry>>
extractToStage(const QString& bundlePath, const QString& stageFolder, const ReadLimits& limits);

// Writes a bundle: entries are added in order and the file replaces `path`
// only when commit() succeeds. Without commit() nothing is left behind.
class BundleWriter
{
public:
    BundleWriter();
    ~BundleWriter();
    BundleWriter(const BundleWriter&) = delete;
    BundleWriter& operator=(const BundleWriter&) = delete;

    Result<> open(const QString& path);
    Result<> addBytes(const QString& name, const QByteArray& bytes);
    // Copies the file at `sourcePath`, which must still have `expectedSize`
    // bytes (a file that changes while it is read is refused).
    Result<> addFile(const QString& name, const QString& sourcePath, qint64 expectedSize);
    Result<> commit();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ikm::bundle
