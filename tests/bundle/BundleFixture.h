#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <utility>
#include <vector>

namespace ikm::test {

// One entry of a hand-made archive; anything libarchive can write, hostile
// entries included.
struct ArchiveEntry
{
    ArchiveEntry(QString n, QByteArray d = {}, unsigned t = AE_IFREG, QString sym = {},
                 QString hard = {})
        : name(std::move(n)), data(std::move(d)), type(t), symlink(std::move(sym)),
          hardlink(std::move(hard))
    {
    }

    QString name;
    QByteArray data;
    unsigned type = AE_IFREG;
    QString symlink;     // target of an AE_IFLNK entry
    QString hardlink;    // a hard link to this earlier entry
    bool sparse = false; // stored as a sparse file: only the first byte is data
};

// Writes `entries` as a tar file (gzip-compressed unless `gzip` is false).
inline bool writeArchive(const QString& path, const std::vector<ArchiveEntry>& entries,
                         bool gzip = true)
{
    struct archive* a = archive_write_new();
    if (gzip) {
        archive_write_add_filter_gzip(a);
    }
    archive_write_set_format_pax_restricted(a);
    bool ok = archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const ArchiveEntry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.name.toUtf8().constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (!e.symlink.isEmpty()) {
            archive_entry_set_symlink_utf8(entry, e.symlink.toUtf8().constData());
        }
        if (!e.hardlink.isEmpty()) {
            archive_entry_set_hardlink_utf8(entry, e.hardlink.toUtf8().constData());
        }
        const bool hasData = e.type == AE_IFREG && e.hardlink.isEmpty();
        archive_entry_set_size(entry, hasData ? e.data.size() : 0);
        if (e.sparse) {
            archive_entry_sparse_add_entry(entry, 0, 1);
        }
        ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
        if (ok && hasData && !e.data.isEmpty()) {
            ok = archive_write_data(a, e.data.constData(), size_t(e.data.size())) == e.data.size();
        }
        archive_entry_free(entry);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// The names of a bundle's entries, in order; empty when it cannot be read.
inline QStringList archiveNames(const QString& path)
{
    QStringList names;
    struct archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 16384) == ARCHIVE_OK) {
        struct archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            names << QString::fromUtf8(archive_entry_pathname_utf8(entry));
        }
    }
    archive_read_free(a);
    return names;
}

} // namespace ikm::test
