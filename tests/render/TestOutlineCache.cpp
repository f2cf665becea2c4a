// The cache of laid-out text: a hit gives exactly what laying out gives, and
// anything wrong with an entry or the folder falls back to laying out.

#include "render/OutlineCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace ikm::render;
namespace detail = ikm::render::outline_detail;

namespace {

// Copies the double's bits through memcpy, so the outline checks tell -0.0 from 0.0 and see a NaN
// as equal to the same NaN, which comparing doubles with == would not.
quint64 bitsOf(double v)
{
    quint64 bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Bit for bit, element by element.
void expectSameOutline(const TextOutline& expected, const TextOutline& actual)
{
    EXPECT_EQ(bitsOf(expected.box.width()), bitsOf(actual.box.width()));
    EXPECT_EQ(bitsOf(expected.box.height()), bitsOf(actual.box.height()));
    EXPECT_EQ(expected.path.fillRule(), actual.path.fillRule());
    // Asserted rather than expected: with differing counts the loop below would index the shorter
    // path out of range.
    ASSERT_EQ(expected.path.elementCount(), actual.path.elementCount());
    for (int i = 0; i < expected.path.elementCount(); ++i) {
        const QPainterPath::Element e = expected.path.elementAt(i);
        const QPainterPath::Element a = actual.path.elementAt(i);
        ASSERT_EQ(e.type, a.type) << "element " << i;
        ASSERT_EQ(bitsOf(e.x), bitsOf(a.x)) << "element " << i;
        ASSERT_EQ(bitsOf(e.y), bitsOf(a.y)) << "element " << i;
    }
}

// Defaults to Arial at 36 pixels; weight, the style flags and any other field keep the values
// OutlineRequest is built with.
OutlineRequest request(const QString& text, const QString& face = QStringLiteral("Arial"),
                       double size = 36)
{
    OutlineRequest r;
    r.faceName = face;
    r.pixelSize = size;
    r.text = text;
    return r;
}

struct TextCase
{
    const char* name;
    OutlineRequest request;
    bool inked; // the text has glyphs with outlines
};

// Lets gtest print a case by its name rather than by the bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// Takes the request by value and returns the styled copy, so one base request can feed several
// cases.
OutlineRequest styled(OutlineRequest r, int weight, bool italic, bool underline = false,
                      bool strikeOut = false)
{
    r.weight = weight;
    r.italic = italic;
    r.underline = underline;
    r.strikeOut = strikeOut;
    return r;
}

// The cases span shaping (kerning, Arabic), glyphs from a fallback font, texts with no outline at
// all, every style flag, a twin face, an unknown face and extreme sizes.
const TextCase kTexts[] = {
    {"latin", request(QStringLiteral("Quarterly Report 2026")), true},
    {"kerning_pairs", request(QStringLiteral("AV To Wa LT yo P.")), true},
    {"accented", request(QString::fromUtf8("Ça déjà vu – Ångström œuvre")), true},
    {"cjk_from_a_fallback_font", request(QString::fromUtf8("機密文書 社外秘")), true},
    {"arabic", request(QString::fromUtf8("سري للغاية")), true},
    {"single_space", request(QStringLiteral(" ")), false},
    {"empty", request(QString()), false},
    {"bold", styled(request(QStringLiteral("Confidential")), 700, false), true},
    {"italic", styled(request(QStringLiteral("Confidential")), 400, true), true},
    {"bold_italic_serif",
     styled(request(QStringLiteral("Draft"), QStringLiteral("Times New Roman")), 700, true), true},
    {"underline_strike_out", styled(request(QStringLiteral("Void")), 400, false, true, true), true},
    {"twin_of_a_windows_face",
     request(QStringLiteral("Courier New rules"), QStringLiteral("Courier New")), true},
    {"unknown_face", request(QStringLiteral("Fallback"), QStringLiteral("No Such Face 7")), true},
    {"fractional_small_size", request(QStringLiteral("tiny 0.5"), QStringLiteral("Arial"), 6.5),
     true},
    {"large_size", request(QStringLiteral("W"), QStringLiteral("Arial"), 1400), true},
};

class OutlineMissAndHit : public ::testing::TestWithParam<TextCase>
{
protected:
    QTemporaryDir m_dir;
};

TEST_P(OutlineMissAndHit, GiveTheLaidOutTextExactly)
{
    const TextCase& c = GetParam();
    // m_dir belongs to the fixture, which gtest creates anew for each case, so the folder starts
    // empty and the first lookup must miss.
    const OutlineCache cache(m_dir.filePath(QStringLiteral("outlines")));
    const TextOutline direct = layOutText(c.request);
    EXPECT_EQ(!direct.path.isEmpty(), c.inked);

    // The miss lays out and stores; the second lookup must then come from that entry without
    // storing again, and both must match the direct layout bit for bit.
    const OutlineLookup miss = cache.lookup(c.request);
    EXPECT_FALSE(miss.hit);
    EXPECT_TRUE(miss.stored);
    const OutlineLookup hit = cache.lookup(c.request);
    EXPECT_TRUE(hit.hit);
    EXPECT_FALSE(hit.stored);

    expectSameOutline(direct, miss.outline);
    expectSameOutline(direct, hit.outline);
}

INSTANTIATE_TEST_SUITE_P(Texts, OutlineMissAndHit, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// A request differing in any one part has an entry of its own.
TEST(OutlineCacheKey, EveryPartOfTheRequestCounts)
{
    const OutlineRequest base = request(QStringLiteral("Draft"));
    // Each change is as small as it can be: the face differs only in case, the size by one step of
    // nextafter, the text by a trailing space, so the key may not round or fold any part.
    const std::pair<const char*, std::function<void(OutlineRequest&)>> changes[] = {
        {"face", [](OutlineRequest& r) { r.faceName = QStringLiteral("arial"); }},
        {"size", [](OutlineRequest& r) { r.pixelSize = std::nextafter(r.pixelSize, 100.0); }},
        {"weight", [](OutlineRequest& r) { r.weight = 700; }},
        {"italic", [](OutlineRequest& r) { r.italic = true; }},
        {"underline", [](OutlineRequest& r) { r.underline = true; }},
        {"strike_out", [](OutlineRequest& r) { r.strikeOut = true; }},
        {"text", [](OutlineRequest& r) { r.text = QStringLiteral("Draft "); }},
    };
    const QByteArray key = detail::keyOf(base);
    // The key is 32 bytes long, and computing it twice for the same request gives the same bytes.
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(detail::keyOf(base), key);
    for (const auto& [name, change] : changes) {
        OutlineRequest changed = base;
        change(changed);
        EXPECT_NE(detail::keyOf(changed), key) << name;
    }
}

// The environment that changes which fonts fontconfig and Qt choose: set,
// changed, and set to nothing all give other keys than unset.
TEST(OutlineCacheKey, FontEnvironmentCounts)
{
    const OutlineRequest r = request(QStringLiteral("Draft"));
    for (const char* name :
         {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME", "XDG_CONFIG_HOME",
          "XDG_DATA_HOME", "FC_LANG", "LC_ALL", "LC_CTYPE", "LANG"}) {
        // The variable's state is saved first and restored before the checks, so the process
        // environment is left as it was found for later tests.
        const bool wasSet = qEnvironmentVariableIsSet(name);
        const QByteArray old = qgetenv(name);
        qunsetenv(name);
        const QByteArray unset = detail::keyOf(r);
        qputenv(name, "");
        const QByteArray empty = detail::keyOf(r);
        qputenv(name, "/elsewhere");
        const QByteArray elsewhere = detail::keyOf(r);
        qputenv(name, "ja_JP.UTF-8");
        const QByteArray other = detail::keyOf(r);
        if (wasSet) {
            qputenv(name, old);
        } else {
            qunsetenv(name);
        }
        // Unset and empty must differ, so the key has to record whether a variable is set, not
        // only its value.
        EXPECT_NE(unset, empty) << name;
        EXPECT_NE(unset, elsewhere) << name;
        EXPECT_NE(empty, elsewhere) << name;
        EXPECT_NE(elsewhere, other) << name;
    }
}

class OutlineCacheFolder : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // A subfolder that does not exist yet, so the cache has to create it on its first store.
    QString folder() const { return m_dir.filePath(QStringLiteral("outlines")); }
    QTemporaryDir m_dir;
};

// What a crash, a full disk, another program or a hostile user may leave in
// an entry's place: each is a miss that lays out, gives the right outline
// and replaces the entry.
TEST_F(OutlineCacheFolder, DamagedEntriesAreMissesAndReplaced)
{
    const OutlineRequest r = request(QStringLiteral("Confidential"));
    const OutlineRequest other = request(QStringLiteral("Secret"));
    // Each damage receives the stored entry's bytes and returns what is written back in its place.
    const std::pair<const char*, std::function<QByteArray(QByteArray)>> damages[] = {
        {"byte_flipped_in_the_outline",
         [](QByteArray b) {
             // Flips the lowest bit of the byte 100 from the end, which the case name places in
             // the outline ahead of the checksum; the entry must be longer than 100 bytes.
             b[b.size() - 100] = char(b[b.size() - 100] ^ 0x01);
             return b;
         }},
        {"byte_flipped_in_the_checksum",
         [](QByteArray b) {
             b[b.size() - 1] = char(b[b.size() - 1] ^ 0x80);
             return b;
         }},
        {"cut_short_by_one", [](QByteArray b) { return b.left(b.size() - 1); }},
        {"cut_in_half", [](QByteArray b) { return b.left(b.size() / 2); }},
        {"empty", [](const QByteArray&) { return QByteArray(); }},
        {"byte_appended", [](QByteArray b) { return b + 'x'; }},
        {"foreign_file", [](const QByteArray&) { return QByteArray("%PDF-1.4\n%\xe2\xe3\n"); }},
        {"another_text's_entry",
         [&](const QByteArray&) {
             // Looking up the other text first makes sure its entry exists; its bytes then carry a
             // matching checksum but another key, so only a key check can reject them.
             OutlineCache(folder()).lookup(other);
             QFile f(OutlineCache(folder()).entryPath(other));
             return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
         }},
    };
    const TextOutline direct = layOutText(r);
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        // Each damage starts from an empty folder, so entries left by the previous one cannot turn
        // a miss into a hit.
        QDir(folder()).removeRecursively();
        const OutlineCache cache(folder());
        ASSERT_TRUE(cache.lookup(r).stored);
        const QString entry = cache.entryPath(r);
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray damaged = damage(file.readAll());
        file.close();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(damaged), damaged.size());
        file.close();

        // The damaged entry must read as a miss that lays out afresh and stores a replacement,
        // which the next lookup then hits.
        const OutlineLookup miss = cache.lookup(r);
        EXPECT_FALSE(miss.hit);
        EXPECT_TRUE(miss.stored);
        expectSameOutline(direct, miss.outline);
        const OutlineLookup hit = cache.lookup(r);
        EXPECT_TRUE(hit.hit);
        expectSameOutline(direct, hit.outline);
    }
}

// Every prefix of an entry, and any entry with a coordinate QPainterPath
// would refuse, is rejected rather than read past or half used.
TEST(OutlineEntry, DecodingRefusesCutAndUnusableEntries)
{
    const QByteArray key = detail::keyOf(request(QStringLiteral("A")));
    detail::Entry entry;
    // One stamp of a path that exists and one of a path that does not, so both kinds make the
    // round trip.
    entry.stamps = {detail::stampOf("/"), detail::stampOf("/no/such/file")};
    entry.outline = layOutText(request(QStringLiteral("A")));
    // More than three elements, so element 2, changed below, exists.
    ASSERT_GT(entry.outline.path.elementCount(), 3);
    const QByteArray bytes = detail::encodeEntry(key, entry);
    const std::optional<detail::Entry> back = detail::decodeEntry(bytes, key);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->stamps, entry.stamps);
    expectSameOutline(entry.outline, back->outline);

    // Every strict prefix, from no bytes to all but the last, must be refused.
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        ASSERT_FALSE(detail::decodeEntry(bytes.left(n), key).has_value()) << "cut at " << n;
    }
    // The complete bytes under the key of another request are refused too.
    EXPECT_FALSE(detail::decodeEntry(bytes, detail::keyOf(request(QStringLiteral("B")))));

    // Each bad value is encoded and must then be refused by decoding, once in a path coordinate
    // and once in the box width.
    for (double bad : {std::nan(""), HUGE_VAL, 1e200}) {
        detail::Entry unusable = entry;
        unusable.outline.path.setElementPositionAt(2, bad, 0);
        EXPECT_FALSE(detail::decodeEntry(detail::encodeEntry(key, unusable), key)) << bad;
        unusable = entry;
        unusable.outline.box.setWidth(bad);
        EXPECT_FALSE(detail::decodeEntry(detail::encodeEntry(key, unusable), key)) << bad;
    }
}

// A folder that cannot be made (its parent is a file; root may write
// anywhere else) still gives the right outlines, without an entry.
TEST_F(OutlineCacheFolder, UnwritableFolderLaysOutEveryTime)
{
    // A plain file named file stands where a folder would have to be, so file/outlines can never
    // be created.
    QFile blocker(m_dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const OutlineCache cache(m_dir.filePath(QStringLiteral("file/outlines")));
    const OutlineRequest r = request(QStringLiteral("Confidential"));
    const TextOutline direct = layOutText(r);
    // Two runs: the second must still miss, showing that the first stored nothing.
    for (int run = 0; run < 2; ++run) {
        const OutlineLookup lookup = cache.lookup(r);
        EXPECT_FALSE(lookup.hit);
        EXPECT_FALSE(lookup.stored);
        expectSameOutline(direct, lookup.outline);
    }
}

// Sets both access and modification time to the given second since the epoch; the flags argument 0
// follows symbolic links.
void setModified(const QString& path, qint64 seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The folder keeps the entries used last: writing one more removes the
// entry used longest ago, and a hit counts as a use.
TEST_F(OutlineCacheFolder, KeepsTheEntriesUsedLast)
{
    const OutlineCache cache(folder());
    const OutlineRequest used = request(QStringLiteral("used"));
    ASSERT_TRUE(cache.lookup(used).stored);
    // An early time, older than every filler below, which get 2001 and up; only the hit on the
    // next line makes this entry recent again, so without it this entry would be the one removed.
    setModified(cache.entryPath(used), 1000);
    ASSERT_TRUE(cache.lookup(used).hit);

    // Older entries fill the folder to its bound.
    for (int i = 1; i < OutlineCache::kMaxEntries; ++i) {
        // Empty files named by i in hex, zero-padded to 64 digits; together with the used entry
        // they make kMaxEntries files.
        const QString name = QStringLiteral("%1.outline").arg(i, 64, 16, QLatin1Char('0'));
        QFile f(QDir(folder()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        setModified(f.fileName(), 2000 + i);
    }
    // Filler 1 has time 2001, the lowest left once the hit has refreshed the used entry.
    const QString oldest =
        QDir(folder()).filePath(QStringLiteral("%1.outline").arg(1, 64, 16, QLatin1Char('0')));
    // The new entry would make kMaxEntries + 1 files, so one has to go.
    ASSERT_TRUE(cache.lookup(request(QStringLiteral("new"))).stored);

    const QStringList kept = QDir(folder()).entryList({QStringLiteral("*.outline")}, QDir::Files);
    EXPECT_EQ(kept.size(), OutlineCache::kMaxEntries);
    EXPECT_FALSE(QFileInfo::exists(oldest));
    EXPECT_TRUE(QFileInfo::exists(cache.entryPath(used)));
    EXPECT_TRUE(QFileInfo::exists(cache.entryPath(request(QStringLiteral("new")))));
}

// The stamps name fontconfig's files and folders as they are now.
TEST(OutlineStamps, CoverFontconfigConfigurationAndFontFolders)
{
    const std::vector<detail::Stamp> stamps = detail::fontconfigStamps();
    int present = 0;
    for (const detail::Stamp& s : stamps) {
        // Recomputing a stamp now must give the same value, so the stamps describe the files as
        // they are; a non-negative mtimeNs counts the path as present.
        EXPECT_EQ(detail::stampOf(s.path), s) << s.path.constData();
        present += s.mtimeNs >= 0 ? 1 : 0;
    }
    const auto named = [&](const char* part) {
        return std::any_of(stamps.begin(), stamps.end(),
                           [&](const detail::Stamp& s) { return s.path.contains(part); });
    };
    EXPECT_TRUE(named("fonts.conf"));
    EXPECT_TRUE(named("/usr/share/fonts"));
    EXPECT_GT(present, 2);
}

// A rebuilt program or an updated library may lay text out differently.
TEST(OutlineStamps, CoverTheProgramAndTheTextLibraries)
{
    const std::vector<detail::Stamp> stamps = detail::codeStamps();
    // The test program itself and the Qt, FreeType and fontconfig libraries must each be stamped
    // with a path that exists.
    for (const char* part : {"test_render", "libQt6Gui.so", "libfreetype.so", "libfontconfig.so"}) {
        EXPECT_TRUE(std::any_of(stamps.begin(), stamps.end(), [&](const detail::Stamp& s) {
            return s.path.contains(part) && s.mtimeNs >= 0;
        })) << part;
    }
}

} // namespace
