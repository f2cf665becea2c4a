/*
 * Reads and writes layer files: XML with a WatermarkConf root holding a Text and an Image section,
 * one child element per setting. Two key tables list each setting's element name, how its text is
 * parsed and formatted, the LayerSettings member it maps to, its default and its read or save
 * exceptions. Reading, saving, defaults and new-file generation all walk these tables in order,
 * through CXMarkup's forward search. The font is stored as comma-separated decimal bytes using
 * Mem_ConvertToString and Mem_ReadFromString. Every layer or template name passes isSafeEntryName
 * before it becomes part of a path.
 */
#include "config/LayerFiles.h"

#include "config/CXMarkup.h"
#include "support/Log.h"

#include <QByteArray>

#include <array>
#include <climits>
#include <cstdint>
#include <limits>

namespace ikm::config {

namespace {

using StringField = QString LayerSettings::*;
using IntField = int LayerSettings::*;
using ColorField = std::uint32_t LayerSettings::*;

// String is copied as is, Font goes through the byte list, Int follows atoi, Color follows
// strtoul, and SignedColor is read as a signed int and cast to the unsigned member.
enum class Kind { String, Font, Int, Color, SignedColor };

// One key of a layer file, in file order, with how it is stored and the
// exceptions of reading and saving that apply to it.
struct Key
{
    const char* name;
    // Decides which of the three member pointers below is set; the other two stay null, and Font
    // sets none because it always maps to LayerSettings::Font.
    Kind kind;
    StringField text = nullptr;
    IntField integer = nullptr;
    ColorField color = nullptr;
    int defaultValue = 0;
    // A skipped key is never read, so the setting keeps whatever value the LayerSettings already
    // held.
    bool skippedOnRead = false;
    bool hasFallback = false; // value taken when the key is missing on read
    int fallback = 0;
    bool addedOnSave = false; // written after the last key found when missing
};

constexpr Key str(const char* name, StringField f)
{
    Key k{name, Kind::String};
    k.text = f;
    return k;
}

constexpr Key num(const char* name, IntField f, int def)
{
    Key k{name, Kind::Int};
    k.integer = f;
    k.defaultValue = def;
    return k;
}

// The default is kept as an int; setDefaults casts it back to uint32, so values above INT_MAX such
// as 16776960 still round-trip.
constexpr Key rgb(const char* name, ColorField f, std::uint32_t def, Kind kind = Kind::Color)
{
    Key k{name, kind};
    k.color = f;
    k.defaultValue = int(def);
    return k;
}

// Only Int keys may carry a fallback, because readKeys writes it through the integer member
// pointer.
constexpr Key fallbackOnRead(Key k, int value)
{
    k.hasFallback = true;
    k.fallback = value;
    return k;
}

constexpr Key skippedOnRead(Key k)
{
    k.skippedOnRead = true;
    return k;
}

constexpr Key addedOnSave(Key k)
{
    k.addedOnSave = true;
    return k;
}

using L = LayerSettings;

// The order matters: readKeys and writeKeys search forward from the last element found, so a key
// that appears in the file earlier than its predecessor in this table is not seen.
const std::array<Key, 32> kTextKeys = {
    str("textContent", &L::textContent),
    Key{"Font", Kind::Font},
    num("FontPointSize", &L::FontPointSize, 20),
    addedOnSave(skippedOnRead(num("BAutoFontSize", &L::BAutoFontSize, 0))),
    addedOnSave(skippedOnRead(num("AutoFontSizePercent", &L::AutoFontSizePercent, 50))),
    num("Location", &L::Location, CenterCenter),
    num("OffsetH", &L::OffsetH, 0),
    num("OffsetV", &L::OffsetV, 0),
    num("Rotation", &L::Rotation, 30),
    num("Transparency", &L::Transparency, 255),
    num("BAddShadow", &L::BAddShadow, 0),
    num("ShadowH", &L::ShadowH, 2),
    num("ShadowV", &L::ShadowV, 2),
    num("ShadowBR", &L::ShadowBR, 0),
    num("ShadowAlpha", &L::ShadowAlpha, 80),
    rgb("ShadowColor", &L::ShadowColor, 8421504),
    num("BFillText", &L::BFillText, 1),
    rgb("TextColor", &L::TextColor, 734110),
    num("BDrawEdge", &L::BDrawEdge, 0),
    rgb("EdgeColor", &L::EdgeColor, 32896),
    num("EdgeLineThickness", &L::EdgeLineThickness, 1),
    num("EdgeAlpha", &L::EdgeAlpha, 255),
    num("B3DText", &L::B3DText, 0),
    rgb("TDTextColor", &L::TDTextColor, 8421504, Kind::SignedColor),
    num("TDTextOffset", &L::TDTextOffset, 6),
    num("TDTextPos", &L::TDTextPos, 3),
    num("BGradientText", &L::BGradientText, 0),
    rgb("GradientBeginColor", &L::GradientBeginColor, 16776960),
    rgb("GradientEndColor", &L::GradientEndColor, 255),
    num("BCoverImage", &L::BCoverImage, 0),
    num("coverImgMethod", &L::coverImgMethod, 0),
    addedOnSave(fallbackOnRead(num("ScaleTextWT", &L::ScaleTextWT, 1), 1)),
};

// ScaleImgWT has default 1 but fallback 0, so a file without that key reads as 0 while a newly
// generated file writes 1; ImgSizePercent and ScaleTextWT use the same value for both.
const std::array<Key, 10> kImageKeys = {
    str("ImagePathName", &L::ImagePathName),
    addedOnSave(fallbackOnRead(num("ImgSizePercent", &L::ImgSizePercent, 100), 100)),
    num("ImageLocation", &L::ImageLocation, CenterCenter),
    num("ImageOffsetH", &L::ImageOffsetH, 0),
    num("ImageOffsetV", &L::ImageOffsetV, 0),
    num("ImageRotation", &L::ImageRotation, 0),
    num("ImageTransparency", &L::ImageTransparency, 100),
    addedOnSave(num("ImageWidth", &L::ImageWidth, 0)),
    addedOnSave(num("ImageHeight", &L::ImageHeight, 0)),
    addedOnSave(fallbackOnRead(num("ScaleImgWT", &L::ScaleImgWT, 1), 0)),
};

QString keyName(const Key& key)
{
    return QString::fromLatin1(key.name);
}

// For example, folder "/t" and name "logo" give "/t/logo.xml"; callers check the name with
// isSafeEntryName first.
QString layerPath(const QString& folder, const QString& layerName)
{
    return QStringLiteral("%1/%2.xml").arg(folder, layerName);
}

// The same six characters that C isspace accepts in the C locale.
bool isAsciiSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

struct Decimal
{
    bool negative = false;
    // Capped at 2^32, so magnitude * 10 + 9 can never overflow the 64-bit value.
    std::uint64_t magnitude = 0; // saturates just above the 32-bit range
};

// Leading white space, optional sign, decimal digits up to the first other
// character: what atoi and strtoul (base 10) read.
Decimal readDecimal(QStringView text)
{
    // Text with no digits, or a sign with nothing after it, gives magnitude 0, which matches atoi
    // returning 0.
    qsizetype i = 0;
    while (i < text.size() && isAsciiSpace(text[i].unicode())) {
        ++i;
    }
    Decimal d;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        d.negative = text[i] == u'-';
        ++i;
    }
    constexpr std::uint64_t kCap = std::uint64_t(std::numeric_limits<std::uint32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        d.magnitude = std::min(kCap, d.magnitude * 10 + (text[i].unicode() - u'0'));
    }
    return d;
}

// C atoi; out-of-range values saturate instead of overflowing.
int parseInt(QStringView text)
{
    // For example, "12px" gives 12, and "-3000000000" gives -3000000000, which is clamped to
    // INT_MIN.
    const Decimal d = readDecimal(text);
    const auto value = std::int64_t(d.magnitude);
    return int(std::clamp<std::int64_t>(d.negative ? -value : value, INT_MIN, INT_MAX));
}

// strtoul base 10 with a 32-bit unsigned long: overflow gives the maximum,
// a minus sign negates modulo 2^32.
std::uint32_t parseUnsigned(QStringView text)
{
    // For example, "4294967296" reaches the cap and returns the maximum, and "-1" becomes 0 - 1,
    // which is 4294967295.
    const Decimal d = readDecimal(text);
    if (d.magnitude > std::numeric_limits<std::uint32_t>::max()) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    const auto v = std::uint32_t(d.magnitude);
    return d.negative ? std::uint32_t(0u - v) : v;
}

void readFont(const QString& text, LogFont& font)
{
    // Narrowed as the record was written: anything outside Latin-1 cannot be
    // part of a number and simply ends the reading.
    const QByteArray narrow = text.toLatin1();
    // Parsing starts from the font's current bytes, so any bytes past the last number in the text
    // keep their previous values.
    auto bytes = font.toBytes();
    Mem_ReadFromString(bytes.data(), LogFont::kSize, narrow.constData());
    font.fromBytes(bytes);
}

void readKey(const Key& key, const QString& data, LayerSettings& s)
{
    switch (key.kind) {
    case Kind::String:
        s.*key.text = data;
        break;
    case Kind::Font:
        readFont(data, s.Font);
        break;
    case Kind::Int:
        s.*key.integer = parseInt(data);
        break;
    case Kind::Color:
        s.*key.color = parseUnsigned(data);
        break;
    case Kind::SignedColor:
        // Unlike parseUnsigned, values above INT_MAX clamp: "3000000000" is stored as 2147483647,
        // while "-1" still becomes 0xFFFFFFFF.
        s.*key.color = std::uint32_t(parseInt(data));
        break;
    }
}

// Produces exactly the text that readKey parses back for the same kind.
QString valueText(const Key& key, const LayerSettings& s)
{
    switch (key.kind) {
    case Kind::String:
        return s.*key.text;
    case Kind::Font:
        return fontToText(s.Font);
    case Kind::Int:
        return QString::number(s.*key.integer);
    case Kind::Color:
        return QString::number(s.*key.color);
    case Kind::SignedColor:
        // Read back as a signed number, so written as one.
        return QString::number(std::int32_t(s.*key.color));
    }
    return {};
}

template <std::size_t N>
void readKeys(CXMarkup& xml, const std::array<Key, N>& keys, LayerSettings& s)
{
    // A failed FindElem leaves the main position unchanged, so the next key is searched from the
    // same place; a missing key without a fallback leaves its member as it was.
    for (const Key& key : keys) {
        if (key.skippedOnRead) {
            continue;
        }
        if (xml.FindElem(keyName(key))) {
            readKey(key, xml.GetData(), s);
        } else if (key.hasFallback) {
            s.*key.integer = key.fallback;
        }
    }
}

template <std::size_t N>
void writeKeys(CXMarkup& xml, const std::array<Key, N>& keys, const LayerSettings& s)
{
    // A missing addedOnSave key is inserted after the last key found and becomes the main
    // position, so later searches start after it; other missing keys stay absent from the file.
    for (const Key& key : keys) {
        if (xml.FindElem(keyName(key))) {
            xml.SetData(valueText(key, s));
        } else if (key.addedOnSave) {
            xml.AddElem(keyName(key), valueText(key, s));
        }
    }
}

// False when nothing could be read: no file, or no `WatermarkConf`.
bool loadLayer(const QString& folder, const QString& layerName, LayerSettings& s)
{
    if (!isSafeEntryName(layerName)) {
        return false;
    }
    CXMarkup xml;
    // Only the root is required: the Text and Image sections are optional, and the result is true
    // even when neither section is present.
    if (!xml.Load(layerPath(folder, layerName)) || !xml.FindElem(QStringLiteral("WatermarkConf"))) {
        return false;
    }
    xml.IntoElem();
    if (xml.FindElem(QStringLiteral("Text"))) {
        xml.IntoElem();
        readKeys(xml, kTextKeys, s);
        xml.OutOfElem();
    }
    if (xml.FindElem(QStringLiteral("Image"))) {
        xml.IntoElem();
        readKeys(xml, kImageKeys, s);
        xml.OutOfElem();
    }
    return true;
}

Result<> refuseName(const QString& layerName)
{
    return Result<>::failure(
        QStringLiteral("\"%1\" cannot name a layer file").arg(layerName));
}

Result<> saveLayerFile(const CXMarkup& xml, const QString& path)
{
    if (!xml.Save(path)) {
        return Result<>::failure(QStringLiteral("cannot write the layer file %1").arg(path));
    }
    return {};
}

void setDefaults(LayerSettings& s)
{
    // Font and the string keys are skipped here; the two strings are set below, and the font is
    // left untouched.
    for (const Key& key : kTextKeys) {
        if (key.kind == Kind::Int) {
            s.*key.integer = key.defaultValue;
        } else if (key.kind == Kind::Color || key.kind == Kind::SignedColor) {
            s.*key.color = std::uint32_t(key.defaultValue);
        }
    }
    // The image table has no colour keys, so only Int keys need defaults.
    for (const Key& key : kImageKeys) {
        if (key.kind == Kind::Int) {
            s.*key.integer = key.defaultValue;
        }
    }
    s.textContent = QStringLiteral("Sample watermark @2023");
    s.ImagePathName.clear();
}

} // namespace

// Resets the caller's copy to defaults before writing, even if the save then fails, and writes
// every key, including the skippedOnRead ones.
Result<> GenerateLayerConfXML(const QString& templateFolder, const QString& layerName,
                              LayerSettings& editorCopy)
{
    if (!isSafeEntryName(layerName)) {
        return refuseName(layerName);
    }
    setDefaults(editorCopy);
    // The file gets the default font; the editor's copy keeps its own.
    LayerSettings written = editorCopy;
    DefaultLogFont(written.Font);

    CXMarkup xml;
    // After SetDoc there is no main position, so the root element is added as the document's last
    // child.
    xml.SetDoc(CXMarkup::declaration());
    xml.AddElem(QStringLiteral("WatermarkConf"));
    xml.IntoElem();
    xml.AddElem(QStringLiteral("Text"));
    xml.IntoElem();
    for (const Key& key : kTextKeys) {
        xml.AddElem(keyName(key), valueText(key, written));
    }
    xml.OutOfElem();
    xml.AddElem(QStringLiteral("Image"));
    xml.IntoElem();
    for (const Key& key : kImageKeys) {
        xml.AddElem(keyName(key), valueText(key, written));
    }
    xml.OutOfElem();
    // The second call leaves the root, returning to the top level.
    xml.OutOfElem();
    return saveLayerFile(xml, layerPath(templateFolder, layerName));
}

void LoadLayerConf(const QString& templateFolder, const QString& layerName,
                   LayerSettings& editorCopy)
{
    // The load result is dropped; readLayerConf is the variant that reports it.
    loadLayer(templateFolder, layerName, editorCopy);
}

bool readLayerConf(const QString& templateFolder, const QString& layerName,
                   LayerSettings& editorCopy)
{
    return loadLayer(templateFolder, layerName, editorCopy);
}

void LoadLayerConf00(const QString& templateFolder, const QString& layerName,
                     LayerSettings& rendererCopy)
{
    // The renderers always need a glyph string to measure.
    if (loadLayer(templateFolder, layerName, rendererCopy) && rendererCopy.textContent.isEmpty()) {
        rendererCopy.textContent = QStringLiteral(" ");
    }
}

// Only updates an existing file; missing sections are not created, and a file without
// WatermarkConf is still written back unchanged.
Result<> SaveLayerConfig(const QString& templateFolder, const QString& layerName,
                         const LayerSettings& editorCopy)
{
    if (!isSafeEntryName(layerName)) {
        return refuseName(layerName);
    }
    const QString path = layerPath(templateFolder, layerName);
    CXMarkup xml;
    if (!xml.Load(path)) {
        return Result<>::failure(QStringLiteral("cannot read the layer file %1").arg(path));
    }
    if (xml.FindElem(QStringLiteral("WatermarkConf"))) {
        xml.IntoElem();
        if (xml.FindElem(QStringLiteral("Text"))) {
            xml.IntoElem();
            writeKeys(xml, kTextKeys, editorCopy);
            xml.OutOfElem();
        }
        if (xml.FindElem(QStringLiteral("Image"))) {
            xml.IntoElem();
            writeKeys(xml, kImageKeys, editorCopy);
            xml.OutOfElem();
        }
        xml.OutOfElem();
    }
    return saveLayerFile(xml, path);
}

// Writes the bytes as comma-separated decimals, for example {0, 12, 255} gives "0,12,255", and
// returns the length without the terminator. The output always ends with a NUL, even when it is
// empty.
int Mem_ConvertToString(char* buffer, int capacity, const std::uint8_t* bytes, int count)
{
    if (buffer == nullptr || capacity <= 0) {
        return 0;
    }
    int length = 0;
    buffer[0] = '\0';
    if (bytes == nullptr) {
        return 0;
    }
    // A number that would push past capacity - 4 is dropped together with everything after it, so
    // output is cut at whole numbers; a capacity of 4 or less writes nothing.
    const int limit = capacity - 4;
    for (int i = 0; i < count; ++i) {
        // A comma and up to three digits take at most four characters.
        char piece[5];
        int n = 0;
        if (i > 0) {
            piece[n++] = ',';
        }
        const int value = bytes[i];
        if (value >= 100) {
            piece[n++] = char('0' + value / 100);
        }
        if (value >= 10) {
            piece[n++] = char('0' + value / 10 % 10);
        }
        piece[n++] = char('0' + value % 10);
        if (length + n > limit) {
            break;
        }
        for (int k = 0; k < n; ++k) {
            buffer[length++] = piece[k];
        }
    }
    buffer[length] = '\0';
    return length;
}

// Parses comma-separated integers the way strtol with base 0 does and stores the low byte of each,
// for example "-1" gives 255, "256" gives 0, "0x1F" gives 31 and "010" gives 8. Parsing stops at a
// missing comma, a non-number or after maxCount values; the count stored is returned, and text
// must end with a NUL.
int Mem_ReadFromString(std::uint8_t* bytes, int maxCount, const char* text)
{
    if (bytes == nullptr || text == nullptr) {
        return 0;
    }
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    auto digitValue = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'Z') {
            return c - 'A' + 10;
        }
        return 99;
    };

    const char* p = text;
    int stored = 0;
    while (stored < maxCount) {
        // strtol with base 0, on a 32-bit long.
        while (isSpace(*p)) {
            ++p;
        }
        const char* q = p;
        bool negative = false;
        if (*q == '+' || *q == '-') {
            negative = *q == '-';
            ++q;
        }
        int base = 10;
        // "0x" not followed by a hex digit reads as the octal number 0, and the 'x' then ends it,
        // as with strtol.
        if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && digitValue(q[2]) < 16) {
            base = 16;
            q += 2;
        } else if (q[0] == '0') {
            base = 8;
        }
        // digitValue returns 99 for the terminator and for punctuation, so every scan stops there.
        if (digitValue(*q) >= base) {
            break; // no number here
        }
        std::int64_t value = 0;
        constexpr std::int64_t kLimit = std::int64_t(INT_MAX) + 1;
        for (; digitValue(*q) < base; ++q) {
            // Capping at 2^31 keeps value * base inside 64 bits; the clamp then allows exactly
            // -2^31 for a negative number.
            value = std::min(kLimit, value * base + digitValue(*q));
        }
        value = std::clamp<std::int64_t>(negative ? -value : value, INT_MIN, INT_MAX);
        bytes[stored++] = std::uint8_t(std::uint32_t(std::int32_t(value)) & 0xFF);

        p = q;
        while (isSpace(*p)) {
            ++p;
        }
        if (*p != ',') {
            break;
        }
        ++p;
    }
    return stored;
}

QString fontToText(const LogFont& font)
{
    const auto bytes = font.toBytes();
    // Each byte needs at most four characters and the usable limit is 2044, so a font of up to 511
    // bytes always fits whole.
    char buffer[2048];
    const int length =
        Mem_ConvertToString(buffer, int(sizeof buffer), bytes.data(), LogFont::kSize);
    return QString::fromLatin1(buffer, length);
}

// Rejects empty, ".", "..", either slash and NUL, so that the name joined by layerPath names a
// file directly inside the folder.
bool isSafeEntryName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(QChar(u'\0'));
}

// A template file is "<name>.xml" whose Layers root holds layer elements, each naming a layer
// file; names come back in file order, with duplicates kept.
QStringList readTemplateLayerNames(const QString& templateFolder, const QString& templateName,
                                   bool* ok)
{
    QStringList names;
    // Set to false first so that every early return reports failure; it becomes true once the
    // Layers root is found, even when the root holds no layers.
    if (ok != nullptr) {
        *ok = false;
    }
    if (!isSafeEntryName(templateName)) {
        return names;
    }
    CXMarkup xml;
    if (!xml.Load(layerPath(templateFolder, templateName)) ||
        !xml.FindElem(QStringLiteral("Layers"))) {
        return names;
    }
    if (ok != nullptr) {
        *ok = true;
    }
    xml.IntoElem();
    while (xml.FindElem(QStringLiteral("layer"))) {
        const QString name = xml.GetData();
        // An unusable name is logged and skipped rather than failing the whole list.
        if (isSafeEntryName(name)) {
            names.append(name);
        } else {
            support::LogToFile(support::kLogError, "layer name skipped, not a file name: %s",
                               qUtf8Printable(name));
        }
    }
    return names;
}

} // namespace ikm::config
