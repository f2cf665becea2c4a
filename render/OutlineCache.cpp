/*
 * Caches laid-out text outlines (box size and glyph path) as files named by a SHA-256 key over the
 * font request, the text, the Qt and fontconfig versions, the platform and the font-related
 * environment. Each entry also records stat stamps of the program, the loaded text libraries and
 * fontconfig's configuration, font and cache directories. A lookup counts as a hit only when the
 * file decodes, its trailing checksum and embedded key match, and every stamp still matches the
 * file on disk. On a miss the text is laid out and stored through a temporary file that is renamed
 * into place. After each store, prune removes the oldest entries and stale temporary files.
 */
#include "render/OutlineCache.h"

#include "render/FontResolver.h"
#include "support/Log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtEndian>

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <set>
#include <sys/stat.h>

namespace ikm::render {

namespace outline_detail {

namespace {

// Raised whenever the entry layout or the way text is laid out changes.
constexpr quint32 kFormatVersion = 1;
// Opens every entry and is also hashed first into every key.
constexpr char kMagic[8] = {'I', 'K', 'M', 'O', 'U', 'T', 'L', 'N'};
// Size of a SHA-256 result, used for both the key and the trailing checksum.
constexpr int kKeyBytes = 32;
constexpr int kChecksumBytes = 32;
// Limits a hostile or damaged entry cannot get past.
constexpr qint64 kMaxEntryBytes = 64 * 1024 * 1024;
// These caps bound the decoder's loop and allocations before any stamp data is trusted.
constexpr quint32 kMaxStamps = 65536;
constexpr quint32 kMaxStampPath = 4096;
// One stored path element: a u32 type and two f64 coordinates, 20 bytes in all.
constexpr int kElementBytes = 4 + 8 + 8;
// QPainterPath's own bound for a usable coordinate.
constexpr double kMaxCoordinate = 1e128;

// What steers fontconfig's and Qt's choice of fonts besides the files that
// the stamps cover.
constexpr const char* kEnvironment[] = {"FONTCONFIG_FILE",
                                        "FONTCONFIG_PATH",
                                        "FONTCONFIG_SYSROOT",
                                        "HOME",
                                        "XDG_CONFIG_HOME",
                                        "XDG_DATA_HOME",
                                        "FC_LANG",
                                        "LC_ALL",
                                        "LC_CTYPE",
                                        "LANG",
                                        "QT_QPA_PLATFORM",
                                        "QT_QPA_FONTDIR",
                                        "QT_ENABLE_HIGHDPI_SCALING"};

// Each field is prefixed by its 8-byte big-endian length, so ("ab", "c") and ("a", "bc") hash
// differently.
void addField(QCryptographicHash& hash, const QByteArray& bytes)
{
    const quint64 length = qToBigEndian(quint64(bytes.size()));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&length), sizeof length));
    hash.addData(bytes);
}

// Copies the raw bits, so NaN payloads and the sign of zero survive the round trip.
quint64 bitsOf(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double doubleOf(quint64 bits)
{
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Appends big-endian fields to a growing buffer; bytes() writes a u32 length before the data.
class Writer
{
public:
    void u32(quint32 v) { raw(qToBigEndian(v)); }
    void i64(qint64 v) { raw(qToBigEndian(v)); }
    void f64(double v) { raw(qToBigEndian(bitsOf(v))); }
    void bytes(const QByteArray& b)
    {
        u32(quint32(b.size()));
        m_out.append(b);
    }
    // Writes without a length prefix, for fixed-size parts such as the magic and the key.
    void append(const char* data, qsizetype size) { m_out.append(data, size); }
    QByteArray& out() { return m_out; }

private:
    template <typename T> void raw(T v)
    {
        m_out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    QByteArray m_out;
};

// Reads from a buffer that may hold anything; every read checks what is
// left, and a failed read fails every later one.
class Reader
{
public:
    Reader(const char* data, qsizetype size) : m_data(data), m_left(size) {}

    bool ok() const { return m_ok; }
    qsizetype left() const { return m_left; }

    quint32 u32() { return qFromBigEndian(raw<quint32>()); }
    qint64 i64() { return qFromBigEndian(raw<qint64>()); }
    double f64() { return doubleOf(qFromBigEndian(raw<quint64>())); }
    // The declared length is checked against the caller's limit and the bytes left before copying;
    // for example, a length of 5000 with a limit of 4096 fails the reader.
    QByteArray bytes(quint32 limit)
    {
        const quint32 size = u32();
        if (!m_ok || size > limit || qsizetype(size) > m_left) {
            m_ok = false;
            return {};
        }
        QByteArray b(m_data, size);
        skip(size);
        return b;
    }
    // Consumes a fixed byte sequence only if it matches exactly.
    bool take(const char* expected, qsizetype size)
    {
        if (!m_ok || m_left < size || std::memcmp(m_data, expected, size_t(size)) != 0) {
            m_ok = false;
            return false;
        }
        skip(size);
        return true;
    }

private:
    // On a short buffer it returns a zero value and marks the reader failed, so callers can check
    // ok() once after a run of reads.
    template <typename T> T raw()
    {
        T v{};
        if (!m_ok || m_left < qsizetype(sizeof v)) {
            m_ok = false;
            return v;
        }
        std::memcpy(&v, m_data, sizeof v);
        skip(sizeof v);
        return v;
    }
    void skip(qsizetype n)
    {
        m_data += n;
        m_left -= n;
    }

    const char* m_data;
    qsizetype m_left;
    bool m_ok = true;
};

bool usableCoordinate(double c)
{
    return std::isfinite(c) && std::fabs(c) < kMaxCoordinate;
}

struct StoredElement
{
    QPainterPath::ElementType type;
    double x;
    double y;
};

// The element types form what moveTo, lineTo and cubicTo build: a move
// first, never two moves in a row (the second would replace the first), a
// curve followed by exactly its two data points.
bool validStructure(const std::vector<StoredElement>& elements)
{
    for (size_t i = 0; i < elements.size(); ++i) {
        switch (elements[i].type) {
        case QPainterPath::MoveToElement:
            if (i > 0 && elements[i - 1].type == QPainterPath::MoveToElement) {
                return false;
            }
            break;
        case QPainterPath::LineToElement:
            if (i == 0) {
                return false;
            }
            break;
        case QPainterPath::CurveToElement:
            // A curve needs its two data elements in range: in a 3-element list, a curve at index
            // 1 fails because index 3 does not exist.
            if (i == 0 || i + 2 >= elements.size() ||
                elements[i + 1].type != QPainterPath::CurveToDataElement ||
                elements[i + 2].type != QPainterPath::CurveToDataElement) {
                return false;
            }
            // Skips the two data elements the curve already accounted for.
            i += 2;
            break;
        default:
            return false; // data without its curve, or an unknown type
        }
    }
    return true;
}

// The path with exactly these elements. The structure is built with
// placeholder points that are all distinct (so no call is dropped as a
// repeat), then every element is set to its stored position.
QPainterPath buildPath(const std::vector<StoredElement>& elements, Qt::FillRule fillRule)
{
    QPainterPath path;
    if (elements.empty()) {
        return path;
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        const double x = double(i + 1);
        switch (elements[i].type) {
        case QPainterPath::MoveToElement:
            path.moveTo(x, 0);
            break;
        case QPainterPath::LineToElement:
            path.lineTo(x, 0);
            break;
        case QPainterPath::CurveToElement:
            // The two data elements get placeholders x + 1 and x + 2, which match their own
            // indices plus one, so every placeholder stays distinct.
            path.cubicTo(x, 0, x + 1, 0, x + 2, 0);
            i += 2;
            break;
        default:
            break;
        }
    }
    // The validated structure makes the built path's elements line up one to one with the stored
    // list, so index i maps directly.
    for (int i = 0; i < path.elementCount(); ++i) {
        path.setElementPositionAt(i, elements[size_t(i)].x, elements[size_t(i)].y);
    }
    path.setFillRule(fillRule);
    return path;
}

std::optional<QPainterPath> readPath(Reader& in)
{
    // Fill rule must be OddEvenFill or WindingFill (0 or 1).
    const quint32 fillRule = in.u32();
    const quint32 count = in.u32();
    // The count is bounded by what the remaining bytes could hold before anything is reserved: 100
    // bytes left allow at most 5 elements.
    if (!in.ok() || fillRule > quint32(Qt::WindingFill) ||
        qsizetype(count) > in.left() / kElementBytes) {
        return std::nullopt;
    }
    std::vector<StoredElement> elements;
    elements.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        const quint32 type = in.u32();
        const double x = in.f64();
        const double y = in.f64();
        // Types above CurveToDataElement are rejected here, before the structure check.
        if (!in.ok() || type > quint32(QPainterPath::CurveToDataElement) || !usableCoordinate(x) ||
            !usableCoordinate(y)) {
            return std::nullopt;
        }
        elements.push_back({QPainterPath::ElementType(type), x, y});
    }
    // QPainterPath reports an empty path (no element, or a lone move) as
    // odd-even whatever was set, so that is all a writer can have stored.
    if (!validStructure(elements) || (elements.size() <= 1 && fillRule != Qt::OddEvenFill)) {
        return std::nullopt;
    }
    return buildPath(elements, Qt::FillRule(fillRule));
}

void writePath(Writer& out, const QPainterPath& path)
{
    // Field order mirrors readPath exactly.
    out.u32(quint32(path.fillRule()));
    out.u32(quint32(path.elementCount()));
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        out.u32(quint32(e.type));
        out.f64(e.x);
        out.f64(e.y);
    }
}

// Compares bit patterns, so a NaN equals itself and -0 differs from +0.
bool sameBits(double a, double b)
{
    return bitsOf(a) == bitsOf(b);
}

// Used to confirm that an encoded entry decodes to exactly the outline that was laid out.
bool sameOutline(const TextOutline& a, const TextOutline& b)
{
    if (!sameBits(a.box.width(), b.box.width()) || !sameBits(a.box.height(), b.box.height()) ||
        a.path.fillRule() != b.path.fillRule() || a.path.elementCount() != b.path.elementCount()) {
        return false;
    }
    for (int i = 0; i < a.path.elementCount(); ++i) {
        const QPainterPath::Element ea = a.path.elementAt(i);
        const QPainterPath::Element eb = b.path.elementAt(i);
        if (ea.type != eb.type || !sameBits(ea.x, eb.x) || !sameBits(ea.y, eb.y)) {
            return false;
        }
    }
    return true;
}

} // namespace

// The fixed-width part is hashed as one block, then variable-length fields follow with length
// prefixes; the style flags pack as italic 1, underline 2, strike-out 4.
QByteArray keyOf(const OutlineRequest& request)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    Writer fixed;
    fixed.append(kMagic, sizeof kMagic);
    fixed.u32(kFormatVersion);
    fixed.u32(quint32(FcGetVersion()));
    fixed.f64(request.pixelSize);
    fixed.u32(quint32(request.weight));
    fixed.u32((request.italic ? 1U : 0U) | (request.underline ? 2U : 0U) |
              (request.strikeOut ? 4U : 0U));
    hash.addData(fixed.out());
    addField(hash, QByteArray(qVersion()));
    addField(hash, QGuiApplication::platformName().toUtf8());
    addField(hash, request.faceName.toUtf8());
    addField(hash, request.text.toUtf8());
    for (const char* name : kEnvironment) {
        // Unset and set to nothing are told apart.
        const bool set = qEnvironmentVariableIsSet(name);
        // A set variable contributes "=" plus its value, so an empty but set variable hashes as
        // "=" while an unset one hashes as empty.
        addField(hash, set ? QByteArray("=") + qgetenv(name) : QByteArray());
    }
    return hash.result();
}

// If stat fails, only the path is filled and the other fields keep their defaults, so a file that
// appears later no longer matches the stamp.
Stamp stampOf(const QByteArray& path)
{
    Stamp stamp;
    stamp.path = path;
    struct stat st
    {
    };
    if (::stat(path.constData(), &st) == 0) {
        // Seconds times 10^9 plus nanoseconds gives one modification time in nanoseconds.
        stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.size = qint64(st.st_size);
        stamp.inode = qint64(st.st_ino);
        stamp.device = qint64(st.st_dev);
    }
    return stamp;
}

// Paths are deduplicated across the four lists in first-seen order, and each list is released
// after it is walked.
std::vector<Stamp> fontconfigStamps()
{
    std::vector<Stamp> stamps;
    std::set<QByteArray> seen;
    FcConfig* config = FcConfigGetCurrent();
    auto add = [&](FcStrList* list) {
        if (list == nullptr) {
            return;
        }
        while (FcChar8* s = FcStrListNext(list)) {
            const QByteArray path(reinterpret_cast<const char*>(s));
            if (seen.insert(path).second) {
                stamps.push_back(stampOf(path));
            }
        }
        FcStrListDone(list);
    };
    add(FcConfigGetConfigFiles(config));
    add(FcConfigGetConfigDirs(config));
    add(FcConfigGetFontDirs(config));
    add(FcConfigGetCacheDirs(config));
    return stamps;
}

// Stamps the executable, then each loaded object whose name contains one of the four library
// names; a versioned name such as "/libfreetype.so.6" also matches.
std::vector<Stamp> codeStamps()
{
    std::vector<Stamp> stamps;
    const QString program = QCoreApplication::applicationFilePath();
    if (!program.isEmpty()) {
        stamps.push_back(stampOf(QFile::encodeName(program)));
    }
    // The libraries that shape text and read glyphs, as loaded.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const QByteArray path(info->dlpi_name != nullptr ? info->dlpi_name : "");
            for (const char* name :
                 {"/libQt6Gui.so", "/libfreetype.so", "/libharfbuzz.so", "/libfontconfig.so"}) {
                if (path.contains(name)) {
                    static_cast<std::vector<Stamp>*>(data)->push_back(stampOf(path));
                }
            }
            // Returning 0 continues the walk over all loaded objects.
            return 0;
        },
        &stamps);
    return stamps;
}

// Layout: magic, version, key, stamp count, stamps, box width and height, path, then a SHA-256 of
// everything before it.
QByteArray encodeEntry(const QByteArray& key, const Entry& entry)
{
    Writer out;
    out.append(kMagic, sizeof kMagic);
    out.u32(kFormatVersion);
    out.append(key.constData(), key.size());
    out.u32(quint32(entry.stamps.size()));
    for (const Stamp& s : entry.stamps) {
        out.bytes(s.path);
        out.i64(s.mtimeNs);
        out.i64(s.size);
        out.i64(s.inode);
        out.i64(s.device);
    }
    out.f64(entry.outline.box.width());
    out.f64(entry.outline.box.height());
    writePath(out, entry.outline.path);
    out.out().append(QCryptographicHash::hash(out.out(), QCryptographicHash::Sha256));
    return out.out();
}

std::optional<Entry> decodeEntry(const QByteArray& bytes, const QByteArray& key)
{
    // The size checks run before hashing, so oversized or truncated input is rejected cheaply.
    if (key.size() != kKeyBytes || bytes.size() > kMaxEntryBytes ||
        bytes.size() < qsizetype(sizeof kMagic) + kChecksumBytes) {
        return std::nullopt;
    }
    const qsizetype bodySize = bytes.size() - kChecksumBytes;
    const QByteArrayView body(bytes.constData(), bodySize);
    // The checksum is verified before any field is parsed.
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256) !=
        QByteArrayView(bytes.constData() + bodySize, kChecksumBytes)) {
        return std::nullopt;
    }
    Reader in(bytes.constData(), bodySize);
    // If the magic differs, the reader fails and the next u32 returns 0, which cannot equal the
    // version, so the entry is rejected.
    in.take(kMagic, sizeof kMagic);
    if (in.u32() != kFormatVersion || !in.take(key.constData(), kKeyBytes)) {
        return std::nullopt;
    }
    Entry entry;
    const quint32 stampCount = in.u32();
    if (!in.ok() || stampCount > kMaxStamps) {
        return std::nullopt;
    }
    // The loop stops early once a read fails; the later ok() check rejects the entry.
    for (quint32 i = 0; i < stampCount && in.ok(); ++i) {
        Stamp s;
        s.path = in.bytes(kMaxStampPath);
        s.mtimeNs = in.i64();
        s.size = in.i64();
        s.inode = in.i64();
        s.device = in.i64();
        entry.stamps.push_back(std::move(s));
    }
    const double width = in.f64();
    const double height = in.f64();
    if (!in.ok() || !usableCoordinate(width) || !usableCoordinate(height)) {
        return std::nullopt;
    }
    std::optional<QPainterPath> path = readPath(in);
    // Trailing bytes after the path also reject the entry.
    if (!path || !in.ok() || in.left() != 0) {
        return std::nullopt;
    }
    entry.outline = {QSizeF(width, height), std::move(*path)};
    return entry;
}

} // namespace outline_detail

using namespace outline_detail;

namespace {

// Only files with this suffix are read as entries or counted by prune.
constexpr const char* kEntrySuffix = ".outline";
// Temporary files a crashed writer left behind go after this long.
constexpr qint64 kStaleTemporarySeconds = 3600;

// The atomic exchange lets only the first failure in the process log, whatever the folder or
// thread.
void logUnwritableOnce(const QString& folder, const QString& why)
{
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        support::LogToFile(support::kLogWarning, "text outlines are not cached in %s: %s",
                           qUtf8Printable(folder), qUtf8Printable(why));
    }
}

// Each stamp's file is stat'ed again; any changed field, or a file that has appeared or vanished,
// makes the entry stale.
bool stampsHold(const std::vector<Stamp>& stamps)
{
    for (const Stamp& s : stamps) {
        if (stampOf(s.path) != s) {
            return false;
        }
    }
    return true;
}

// Reads one byte past the limit, so an oversized file reaches decodeEntry's size check and is
// rejected instead of being cut to a valid-looking prefix.
std::optional<Entry> readEntry(const QString& path, const QByteArray& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return decodeEntry(file.read(kMaxEntryBytes + 1), key);
}

// Marks the entry as just used, for pruning.
void touch(const QString& path)
{
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);
}

} // namespace

// Lays the text out at the origin, with no cache involved.
TextOutline layOutText(const OutlineRequest& request)
{
    const TextFont font =
        makeTextFont(resolveFontFamily(request.faceName), request.pixelSize, request.weight,
                     request.italic, request.underline, request.strikeOut);
    return {measureText(font, request.text), textPath(font, request.text, QPointF(0, 0))};
}

// An empty folder disables caching: lookup then always lays out directly.
OutlineCache::OutlineCache(QString folder) : m_folder(std::move(folder)) {}

// Built once on first use; it is left without a folder when the platform reports no cache
// location.
OutlineCache& OutlineCache::standard()
{
    static OutlineCache cache([] {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        return base.isEmpty() ? QString() : base + QStringLiteral("/inkmark/outlines");
    }());
    return cache;
}

// The 32-byte key becomes 64 hex characters followed by the suffix.
QString OutlineCache::entryPath(const OutlineRequest& request) const
{
    return m_folder + QLatin1Char('/') + QString::fromLatin1(keyOf(request).toHex()) +
           QLatin1String(kEntrySuffix);
}

OutlineLookup OutlineCache::lookup(const OutlineRequest& request) const
{
    OutlineLookup result;
    if (m_folder.isEmpty()) {
        result.outline = layOutText(request);
        return result;
    }
    const QByteArray key = keyOf(request);
    const QString path = m_folder + QLatin1Char('/') + QString::fromLatin1(key.toHex()) +
                         QLatin1String(kEntrySuffix);
    // A hit touches the file, which keeps recently used entries ahead in prune's time order.
    if (std::optional<Entry> entry = readEntry(path, key); entry && stampsHold(entry->stamps)) {
        touch(path);
        result.outline = std::move(entry->outline);
        result.hit = true;
        return result;
    }
    result.outline = layOutText(request);
    // The result reports separately whether the miss was stored.
    result.stored = store(key, result.outline);
    return result;
}

bool OutlineCache::store(const QByteArray& key, const TextOutline& outline) const
{
    if (!QDir().mkpath(m_folder)) {
        logUnwritableOnce(m_folder, QStringLiteral("the folder cannot be made"));
        return false;
    }
    // Code stamps come first, then fontconfig's, matching the order stampsHold later checks.
    Entry entry{codeStamps(), outline};
    for (Stamp& s : fontconfigStamps()) {
        entry.stamps.push_back(std::move(s));
    }
    const QByteArray bytes = encodeEntry(key, entry);
    // Store only what reads back exactly, so a hit never differs from a miss.
    const std::optional<Entry> back = decodeEntry(bytes, key);
    // Stamps are compared as well, so a path too long to decode is never written.
    if (!back || !sameOutline(back->outline, outline) || back->stamps != entry.stamps) {
        return false;
    }
    const QString target = m_folder + QLatin1Char('/') + QString::fromLatin1(key.toHex()) +
                           QLatin1String(kEntrySuffix);
    // The temporary file sits in the target folder, so the rename stays on one filesystem and
    // replaces any existing entry in a single step.
    QTemporaryFile temporary(m_folder + QStringLiteral("/.tmp-XXXXXX"));
    if (!temporary.open()) {
        logUnwritableOnce(m_folder, temporary.errorString());
        return false;
    }
    // No sync: an entry cut short by a crash fails its checksum and is a miss.
    if (temporary.write(bytes) != bytes.size() || !temporary.flush()) {
        logUnwritableOnce(m_folder, temporary.errorString());
        return false;
    }
    temporary.close();
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                    QFile::encodeName(target).constData()) != 0) {
        logUnwritableOnce(m_folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // After the rename the temporary name is gone, so auto-removal is turned off; on the failure
    // paths above it stays on and the temporary is deleted.
    temporary.setAutoRemove(false);
    // Pruning runs after every successful store.
    prune();
    return true;
}

void OutlineCache::prune() const
{
    QDir dir(m_folder);
    // QDir::Time sorts newest first, so everything from index kMaxEntries onwards is the oldest.
    const QFileInfoList entries = dir.entryInfoList(
        {QStringLiteral("*") + QLatin1String(kEntrySuffix)}, QDir::Files, QDir::Time);
    for (qsizetype i = kMaxEntries; i < entries.size(); ++i) {
        QFile::remove(entries[i].filePath());
    }
    const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-kStaleTemporarySeconds);
    for (const QFileInfo& info :
         dir.entryInfoList({QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden)) {
        if (info.lastModified() < staleBefore) {
            QFile::remove(info.filePath());
        }
    }
}

} // namespace ikm::render
