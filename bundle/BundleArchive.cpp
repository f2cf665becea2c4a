/*
 * Reads and writes template bundles as gzip-compressed tar files through libarchive.
 * extractToStage checks each header first: its kind, its name, its cap and any repeat. It then
 * streams the entry's data into the stage folder, bounded by both the entry's cap and what is left
 * of the total, and finally rereads the whole file with zlib to check the gzip trailer.
 * BundleWriter pairs a QSaveFile with a libarchive writer whose write callback feeds that file.
 * Calls must go open, then addBytes or addFile in entry order, then commit. Failures come back as
 * reader-facing reasons, while libarchive's own detail goes only to the log.
 */
#include "bundle/BundleArchive.h"

#include "support/AtomicFile.h"
#include "support/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <array>

namespace ikm::bundle {

namespace {

// Measured in UTF-8 bytes, not characters: isPlainEntryName refuses any component longer than
// this.
constexpr qsizetype kMaxComponentBytes = 255;
// One size for the reader's block size, the copy buffers, the zlib reads and addFile's reads.
constexpr qsizetype kChunk = 64 * 1024;

using Staged = Result<std::vector<StagedEntry>>;

// Wraps a reason as a failed entry list, so extractToStage can return it directly.
Staged refuse(const QString& reason)
{
    return Staged::failure(reason);
}

// libarchive's own wording, with offsets and codes, goes to the log only.
void logArchiveError(struct archive* a, const char* what)
{
    const char* text = archive_error_string(a);
    support::LogToFile(support::kLogError, "bundle %s: %s", what, text ? text : "(no detail)");
}

// Lets ReaderPtr free the reader on every return path of extractToStage, early refusals included.
struct ReaderDeleter
{
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ReaderPtr = std::unique_ptr<struct archive, ReaderDeleter>;

// Only feeds the refusal message; a regular file never reaches it, because refuseKind returns
// before calling it for AE_IFREG.
QString kindName(unsigned type)
{
    switch (type) {
    case AE_IFDIR:
        return QStringLiteral("a folder");
    case AE_IFLNK:
        return QStringLiteral("a symbolic link");
    case AE_IFCHR:
    case AE_IFBLK:
        return QStringLiteral("a device");
    case AE_IFIFO:
        return QStringLiteral("a fifo");
    case AE_IFSOCK:
        return QStringLiteral("a socket");
    default:
        return QStringLiteral("of an unknown kind");
    }
}

// Refuses an entry that is anything but a plain regular file.
std::optional<QString> refuseKind(struct archive_entry* entry, const QString& name)
{
    // Links are tested before the file type, so they are refused as links whatever type their
    // header reports.
    if (archive_entry_hardlink(entry) != nullptr) {
        return QStringLiteral("the bundle entry \"%1\" is a link").arg(name);
    }
    if (archive_entry_symlink(entry) != nullptr) {
        return QStringLiteral("the bundle entry \"%1\" is a symbolic link").arg(name);
    }
    const unsigned type = archive_entry_filetype(entry);
    if (type != AE_IFREG) {
        return QStringLiteral("the bundle entry \"%1\" is %2, not a file")
            .arg(name, kindName(type));
    }
    // A sparse entry's holes cost no bytes in the bundle but are written out
    // in full: a bundle of a few hundred bytes would fill the whole size
    // limit. The export never writes one.
    if (archive_entry_sparse_count(entry) > 0) {
        return QStringLiteral("the bundle entry \"%1\" is a sparse file").arg(name);
    }
    return std::nullopt;
}

// What streaming one entry's data came to.
struct Copied
{
    enum Status { Ok, TooLarge, Damaged, WriteFailed };
    Status status = Ok;
    qint64 bytes = 0;
    QString detail; // why the staged file could not be written
};

// Streams one entry's data into `path`, stopping beyond `cap` bytes.
Copied copyEntryData(struct archive* a, const QString& path, qint64 cap)
{
    // bytes counts what has been read so far; the status stays Ok unless a return below sets
    // another.
    Copied result;
    QFile out(path);
    // NewOnly makes the open fail when a file already exists at path, so a staged file is never
    // overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return Copied{Copied::WriteFailed, 0, out.errorString()};
    }
    std::array<char, kChunk> buffer{};
    for (;;) {
        // A positive count is data, 0 ends the entry and a negative value is a read error.
        const la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        if (got < 0) {
            logArchiveError(a, "data");
            return Copied{Copied::Damaged, result.bytes, {}};
        }
        // Bytes are counted before they are written, so the chunk that crosses the cap never
        // reaches the file. With cap 100000 and two 65536-byte reads, the total reaches 131072 and
        // TooLarge is returned with that count.
        result.bytes += got;
        if (result.bytes > cap) {
            return Copied{Copied::TooLarge, result.bytes, {}};
        }
        if (out.write(buffer.data(), got) != got) {
            return Copied{Copied::WriteFailed, result.bytes, out.errorString()};
        }
    }
    // Buffered writes can fail only here; the close in QFile's destructor would not report it.
    if (!out.flush()) {
        return Copied{Copied::WriteFailed, result.bytes, out.errorString()};
    }
    return result;
}

// Checks one header; the reason when the entry must be refused.
std::optional<QString> checkHeader(struct archive_entry* entry, const QString& name,
                                   const ReadLimits& limits, QSet<QString>& seen)
{
    if (auto kind = refuseKind(entry, name)) {
        return kind;
    }
    if (!isPlainEntryName(name)) {
        return QStringLiteral("the bundle entry \"%1\" does not name a file inside the bundle")
            .arg(name);
    }
    // The callback decides both whether the name is known and how large it may be; a negative
    // value means unknown.
    const qint64 cap = limits.capFor(name);
    if (cap < 0) {
        return QStringLiteral("the bundle holds an unknown entry \"%1\"").arg(name);
    }
    // A header size is compared only when the header sets one; copyEntryData still enforces the
    // cap on the bytes actually read.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > cap) {
        return QStringLiteral("the bundle entry \"%1\" is larger than %2 bytes").arg(name).arg(cap);
    }
    // Case-folded, so "Manifest.xml" after "manifest.xml" is refused as a repeat.
    const QString key = name.toCaseFolded();
    if (seen.contains(key)) {
        return QStringLiteral("the bundle holds \"%1\" twice").arg(name);
    }
    seen.insert(key);
    return std::nullopt;
}

// libarchive's gzip reader checks neither the CRC nor the length in the
// gzip trailer, and the tar reader stops at the end-of-archive blocks, so a
// damaged byte inside stored data would go unseen. zlib reads the stream to
// its end and checks both; `cap` bounds the data it inflates.
std::optional<QString> checkGzipStream(const QString& path, qint64 cap)
{
    // Opens the bundle file afresh, independently of the libarchive reader, and reads the
    // decompressed stream from its start.
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    if (file == nullptr) {
        return QStringLiteral("cannot read the bundle %1").arg(path);
    }
    std::array<char, kChunk> buffer{};
    qint64 total = 0;
    int got = 0;
    // The total includes tar headers and padding as well as entry data, which is why the caller
    // adds framing to the cap.
    while ((got = gzread(file, buffer.data(), unsigned(buffer.size()))) > 0) {
        total += got;
        if (total > cap) {
            gzclose(file);
            return QStringLiteral("the bundle holds more data than its entries");
        }
    }
    // The error state is read after the loop, so a stream that ended without a negative gzread
    // still counts as damaged when zlib recorded an error.
    int error = Z_OK;
    const char* text = gzerror(file, &error);
    if (got < 0 || error != Z_OK) {
        support::LogToFile(support::kLogError, "bundle gzip stream: %s", text ? text : "");
    }
    // gzclose is always reached on this path; its result joins the read result and the error state
    // in the damaged test.
    const bool closed = gzclose(file) == Z_OK;
    if (got != 0 || error != Z_OK || !closed) {
        return QStringLiteral("the bundle is damaged or cut short");
    }
    return std::nullopt;
}

} // namespace

// Control characters are refused anywhere in the name before it is split. An empty part catches
// "a//b" and a trailing "a/". The byte limit counts UTF-8: 128 two-byte characters make 256 bytes
// and are refused.
bool isPlainEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\')) {
        return false;
    }
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control) {
            return false;
        }
    }
    const QStringList parts = name.split(u'/');
    for (const QString& part : parts) {
        if (part.isEmpty() || part == u"." || part == u".." ||
            part.toUtf8().size() > kMaxComponentBytes) {
            return false;
        }
    }
    return true;
}

Result<std::vector<StagedEntry>>
extractToStage(const QString& bundlePath, const QString& stageFolder, const ReadLimits& limits)
{
    // ReaderPtr frees the reader on every return below.
    ReaderPtr reader(archive_read_new());
    if (!reader) {
        return refuse(QStringLiteral("out of memory"));
    }
    struct archive* a = reader.get();
    // Only the gzip filter and the tar format are enabled, so any other kind of file fails at its
    // first header.
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_filename(a, QFile::encodeName(bundlePath).constData(), kChunk) !=
        ARCHIVE_OK) {
        logArchiveError(a, "open");
        return refuse(QStringLiteral("cannot read the bundle %1").arg(bundlePath));
    }

    std::vector<StagedEntry> entries;
    QSet<QString> seen;
    qint64 total = 0;
    // Each pass reads one header, checks it, then copies that entry's data before the next header
    // is read.
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            logArchiveError(a, "header");
            return refuse(QStringLiteral("%1 is not a template bundle, or it is damaged or cut "
                                         "short")
                              .arg(bundlePath));
        }
        // Only what we write: one gzip layer over the tar file.
        if (archive_filter_count(a) != 2 || archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
            return refuse(
                QStringLiteral("%1 is not a template bundle (not a gzip-compressed tar file)")
                    .arg(bundlePath));
        }
        // Tested before the entry is taken, so exactly maxEntries entries pass; with maxEntries 0
        // the first entry is already refused.
        if (static_cast<int>(entries.size()) >= limits.maxEntries) {
            return refuse(
                QStringLiteral("the bundle holds more than %1 entries").arg(limits.maxEntries));
        }
        // Null when the stored name cannot be given as UTF-8.
        const char* rawName = archive_entry_pathname_utf8(entry);
        if (rawName == nullptr) {
            return refuse(QStringLiteral("the bundle holds an entry whose name is not UTF-8"));
        }
        const QString name = QString::fromUtf8(rawName);
        if (auto refused = checkHeader(entry, name, limits, seen)) {
            return refuse(*refused);
        }
        // name has passed isPlainEntryName in checkHeader, so it has no "..", no leading '/' and
        // no backslash to leave stageFolder.
        const QString path = stageFolder + u'/' + name;
        // Creates "layers" for "layers/a.xml"; an existing folder also counts as success.
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            return refuse(QStringLiteral("cannot create a folder in %1").arg(stageFolder));
        }
        const qint64 entryCap = limits.capFor(name);
        // Example: maxTotalBytes 1000, total 900 and entryCap 500 give left 100, so the copy stops
        // beyond 100 bytes.
        const qint64 left = limits.maxTotalBytes - total;
        const Copied copied = copyEntryData(a, path, std::min(entryCap, left));
        switch (copied.status) {
        case Copied::Ok:
            break;
        case Copied::TooLarge:
            // Tells which limit bound the copy: in the example, left 100 < entryCap 500, so the
            // total is named; when left equals entryCap the entry's cap is named.
            if (left < entryCap) {
                return refuse(QStringLiteral("the bundle holds more than %1 bytes")
                                  .arg(limits.maxTotalBytes));
            }
            return refuse(QStringLiteral("the bundle entry \"%1\" is larger than %2 bytes")
                              .arg(name)
                              .arg(entryCap));
        case Copied::Damaged:
            return refuse(
                QStringLiteral("the bundle is damaged or cut short (in \"%1\")").arg(name));
        case Copied::WriteFailed:
            return refuse(
                QStringLiteral("cannot write the staged file %1: %2").arg(path, copied.detail));
        }
        // Only accepted entries add to the total that bounds later entries.
        total += copied.bytes;
        entries.push_back(StagedEntry{name, path, copied.bytes});
    }
    // Besides the data: per entry a tar header, a pax header and padding,
    // well within eight blocks for our names; the end blocks padded to a
    // full record.
    const qint64 framing = qint64(limits.maxEntries) * 8 * 512 + 20 * 512;
    // Runs only once every entry has passed, and reads the file again so that the gzip CRC and
    // length are checked.
    if (auto damaged = checkGzipStream(bundlePath, limits.maxTotalBytes + framing)) {
        return refuse(*damaged);
    }
    return entries;
}

// ---------------------------------------------------------------------------

struct BundleWriter::Impl
{
    // A QSaveFile writes to a temporary file and replaces the target only when committed;
    // destroyed uncommitted, it discards what was written.
    QSaveFile file;
    struct archive* archive = nullptr;
    // Set by the write callback; failure() uses it to report the file's own error instead of a
    // general archive failure.
    bool failedWrite = false;

    // Frees the writer when commit was never reached; commit frees it itself before committing the
    // file.
    ~Impl() { freeArchive(); }

    void freeArchive()
    {
        if (archive != nullptr) {
            archive_write_free(archive);
            archive = nullptr;
        }
    }

    // libarchive's write callback: self is the Impl passed to archive_write_open2. A short write
    // to the save file returns -1, which fails the libarchive call in progress.
    static la_ssize_t write(struct archive*, void* self, const void* buffer, size_t length)
    {
        auto* impl = static_cast<Impl*>(self);
        const auto n = static_cast<qint64>(length);
        if (impl->file.write(static_cast<const char*>(buffer), n) != n) {
            impl->failedWrite = true;
            return -1;
        }
        return static_cast<la_ssize_t>(length);
    }

    // Logs libarchive's text, then builds the reason from the file's error when the callback
    // failed, otherwise from a general message.
    Result<> failure(const char* what)
    {
        logArchiveError(archive, what);
        return Result<>::failure(
            QStringLiteral("cannot write the bundle %1: %2")
                .arg(file.fileName(), failedWrite ? file.errorString()
                                                  : QStringLiteral("the archive library failed")));
    }

    // Every entry is a regular file with mode 0644 and the current time; the declared size must
    // match the data written next. The entry is freed once its header is written.
    Result<> header(const QString& name, qint64 size)
    {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, name.toUtf8().constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, size);
        archive_entry_set_mtime(entry, QDateTime::currentSecsSinceEpoch(), 0);
        const int status = archive_write_header(archive, entry);
        archive_entry_free(entry);
        return status == ARCHIVE_OK ? Result<>() : failure("header");
    }

    // Empty data writes nothing; any short count from libarchive fails the entry.
    Result<> data(const char* bytes, qint64 size)
    {
        if (size > 0 && archive_write_data(archive, bytes, static_cast<size_t>(size)) != size) {
            return failure("data");
        }
        return {};
    }
};

BundleWriter::BundleWriter() : d(std::make_unique<Impl>()) {}

BundleWriter::~BundleWriter() = default;

// Must come first: addBytes, addFile and commit all use the writer created here.
Result<> BundleWriter::open(const QString& path)
{
    d->file.setFileName(path);
    if (!d->file.open(QIODevice::WriteOnly)) {
        return Result<>::failure(
            QStringLiteral("cannot write the bundle %1: %2").arg(path, d->file.errorString()));
    }
    // The writer exists only after the file opened, so a failed file open leaves nothing for Impl
    // to free.
    d->archive = archive_write_new();
    // libarchive pads the compressed stream to a whole 10 KiB block with
    // zeros after the gzip trailer; the file ends with the trailer instead.
    if (d->archive == nullptr || archive_write_add_filter_gzip(d->archive) != ARCHIVE_OK ||
        archive_write_set_format_pax_restricted(d->archive) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(d->archive, 1) != ARCHIVE_OK ||
        archive_write_open2(d->archive, d.get(), nullptr, &Impl::write, nullptr, nullptr) !=
            ARCHIVE_OK) {
        return d->failure("open");
    }
    return {};
}

// The header declares bytes.size(), and exactly those bytes follow.
Result<> BundleWriter::addBytes(const QString& name, const QByteArray& bytes)
{
    if (Result<> h = d->header(name, bytes.size()); !h) {
        return h;
    }
    return d->data(bytes.constData(), bytes.size());
}

Result<> BundleWriter::addFile(const QString& name, const QString& sourcePath, qint64 expectedSize)
{
    QFile in(sourcePath);
    // The source is opened before the header, so an unreadable file adds no entry.
    if (!in.open(QIODevice::ReadOnly)) {
        return Result<>::failure(
            QStringLiteral("cannot read %1: %2").arg(sourcePath, in.errorString()));
    }
    // The size is declared before any byte is read, so the read loop below must deliver exactly
    // expectedSize.
    if (Result<> h = d->header(name, expectedSize); !h) {
        return h;
    }
    std::array<char, kChunk> buffer{};
    qint64 total = 0;
    for (;;) {
        const qint64 got = in.read(buffer.data(), kChunk);
        if (got < 0) {
            return Result<>::failure(
                QStringLiteral("cannot read %1: %2").arg(sourcePath, in.errorString()));
        }
        if (got == 0) {
            break;
        }
        total += got;
        // A file that grew is caught before its extra bytes are written. With expectedSize 100000
        // and reads of 65536 and 34465, the total is 100001 and the loop stops unwritten.
        if (total > expectedSize) {
            break;
        }
        if (Result<> written = d->data(buffer.data(), got); !written) {
            return written;
        }
    }
    // Also catches a file that shrank: fewer bytes than the header declared.
    if (total != expectedSize) {
        return Result<>::failure(QStringLiteral("%1 changed while it was read").arg(sourcePath));
    }
    return {};
}

Result<> BundleWriter::commit()
{
    // Closing writes the gzip trailer through the callback, so write errors can still appear here.
    if (archive_write_close(d->archive) != ARCHIVE_OK) {
        return d->failure("close");
    }
    // The writer is freed before the save file is committed, so nothing writes to it afterwards.
    d->freeArchive();
    return support::commitSaveFile(d->file, QStringLiteral("bundle"));
}

} // namespace ikm::bundle
