/*
 * Builds one table of layer keys, one row per element of a layer file, and uses it to parse,
 * check, store and show layer values. Small constexpr builders fill each LayerKey with a pointer
 * to its LayerSettings member, its kind and its ranges; lookups walk the table by element name or
 * by member. setLayerValue picks a parser by the key's kind and refuses with a message built from
 * layerKeyAccepts. applyLayerAssignments runs KEY=VALUE strings through it on a copy, then sets
 * the companion values the editor would set. The output functions turn stored values back into
 * text or JSON, and two helpers convert between font heights and point sizes.
 */
#include "config/LayerKeys.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace ikm::config {

namespace {

using L = LayerSettings;
using Kind = LayerValueKind;

// Wide enough for any offset, shadow or extrusion distance a page can use,
// in pixels or points.
constexpr int kOffsetLimit = 10000;

// In code order: the anchor codes of AnchorPosition.
constexpr std::array<const char*, 9> kAnchors = {"top-left",    "top-center",    "top-right",
                                                 "center-left", "center-center", "center-right",
                                                 "bottom-left", "bottom-center", "bottom-right"};
// In code order, as with the anchors: a choice's minimum is 0, so the stored TDTextPos code is the
// index into this list.
constexpr std::array<const char*, 4> kExtrusionDirections = {"up-left", "up-right", "down-left",
                                                             "down-right"};
// Stored coverImgMethod codes are indexes into this list: "outlines" is 0 and "filled" is 1.
constexpr std::array<const char*, 2> kCoverMethods = {"outlines", "filled"};

// An image key becomes ImagePath, so setText resolves and checks its path; the same flag puts the
// key in the `Image` part.
constexpr LayerKey text(const char* name, QString L::*field, bool image = false)
{
    LayerKey k{name, image ? Kind::ImagePath : Kind::Text, image};
    k.text = field;
    return k;
}

// The entry range starts equal to the file range; withEntryRange narrows it afterwards for the few
// keys that need it.
constexpr LayerKey integer(const char* name, int L::*field, int minimum, int maximum,
                           bool image = false)
{
    LayerKey k{name, Kind::Integer, image};
    k.integer = field;
    k.minimum = minimum;
    k.maximum = maximum;
    k.entryMinimum = minimum;
    k.entryMaximum = maximum;
    return k;
}

// A value whose editor entry takes less than the file holds: the entry's
// step buttons and older files go past the entry's range.
constexpr LayerKey withEntryRange(LayerKey key, int entryMinimum, int entryMaximum)
{
    key.entryMinimum = entryMinimum;
    key.entryMaximum = entryMaximum;
    return key;
}

// The minimum stays at the default 0, so a switch's range is 0 to 1 in both the file and the
// editor.
constexpr LayerKey onOff(const char* name, int L::*field, bool image = false)
{
    LayerKey k{name, Kind::Switch, image};
    k.integer = field;
    k.maximum = 1;
    k.entryMaximum = 1;
    return k;
}

// With the minimum left at 0, codes run from 0 to size - 1. For the nine anchors that is 0 to 8.
constexpr LayerKey choice(const char* name, int L::*field, std::span<const char* const> names,
                          bool image = false)
{
    LayerKey k{name, Kind::Choice, image};
    k.integer = field;
    k.maximum = int(names.size()) - 1;
    k.entryMaximum = k.maximum;
    k.choices = names;
    return k;
}

// A colour has no range: any COLORREF that parseColour produces is stored as it is.
constexpr LayerKey colour(const char* name, std::uint32_t L::*field)
{
    LayerKey k{name, Kind::Color};
    k.color = field;
    return k;
}

// No parser accepts a Fixed key, because setLayerValue refuses it. It is still listed, so that it
// can be shown and found by name.
constexpr LayerKey fixed(const char* name, int L::*field)
{
    LayerKey k{name, Kind::Fixed};
    k.integer = field;
    return k;
}

// The file's ranges: the alphas' 0 to 255, else the range the value's meaning
// allows. Entry ranges: the editor's entry, slider and list ranges.
const std::array<LayerKey, 42> kKeys = {
    text("textContent", &L::textContent),
    LayerKey{"Font", Kind::Font},
    integer("FontPointSize", &L::FontPointSize, 1, kMaxFontPoints),
    fixed("BAutoFontSize", &L::BAutoFontSize),
    fixed("AutoFontSizePercent", &L::AutoFontSizePercent),
    choice("Location", &L::Location, kAnchors),
    integer("OffsetH", &L::OffsetH, -kOffsetLimit, kOffsetLimit),
    integer("OffsetV", &L::OffsetV, -kOffsetLimit, kOffsetLimit),
    integer("Rotation", &L::Rotation, -360, 360),
    integer("Transparency", &L::Transparency, 0, 255),
    onOff("BAddShadow", &L::BAddShadow),
    withEntryRange(integer("ShadowH", &L::ShadowH, -kOffsetLimit, kOffsetLimit), -10, 10),
    withEntryRange(integer("ShadowV", &L::ShadowV, -kOffsetLimit, kOffsetLimit), -10, 10),
    withEntryRange(integer("ShadowBR", &L::ShadowBR, 0, kOffsetLimit), 0, 10),
    // A new layer's 80 lies outside the entry's range and stays until changed.
    withEntryRange(integer("ShadowAlpha", &L::ShadowAlpha, 0, 255), 0, 30),
    colour("ShadowColor", &L::ShadowColor),
    onOff("BFillText", &L::BFillText),
    colour("TextColor", &L::TextColor),
    onOff("BDrawEdge", &L::BDrawEdge),
    colour("EdgeColor", &L::EdgeColor),
    integer("EdgeLineThickness", &L::EdgeLineThickness, 1, 10),
    withEntryRange(integer("EdgeAlpha", &L::EdgeAlpha, 0, 255), 100, 255),
    onOff("B3DText", &L::B3DText),
    colour("TDTextColor", &L::TDTextColor),
    withEntryRange(integer("TDTextOffset", &L::TDTextOffset, 0, kOffsetLimit), 0, 50),
    choice("TDTextPos", &L::TDTextPos, kExtrusionDirections),
    onOff("BGradientText", &L::BGradientText),
    colour("GradientBeginColor", &L::GradientBeginColor),
    colour("GradientEndColor", &L::GradientEndColor),
    onOff("BCoverImage", &L::BCoverImage),
    choice("coverImgMethod", &L::coverImgMethod, kCoverMethods),
    onOff("ScaleTextWT", &L::ScaleTextWT),

    text("ImagePathName", &L::ImagePathName, true),
    integer("ImgSizePercent", &L::ImgSizePercent, 0, 100, true),
    choice("ImageLocation", &L::ImageLocation, kAnchors, true),
    integer("ImageOffsetH", &L::ImageOffsetH, -kOffsetLimit, kOffsetLimit, true),
    integer("ImageOffsetV", &L::ImageOffsetV, -kOffsetLimit, kOffsetLimit, true),
    integer("ImageRotation", &L::ImageRotation, -360, 360, true),
    integer("ImageTransparency", &L::ImageTransparency, 0, 100, true),
    integer("ImageWidth", &L::ImageWidth, 0, INT_MAX, true),
    integer("ImageHeight", &L::ImageHeight, 0, INT_MAX, true),
    onOff("ScaleImgWT", &L::ScaleImgWT, true),
};

// Key names are plain ASCII element names, so reading them as Latin-1 is exact.
QString keyName(const LayerKey& key)
{
    return QString::fromLatin1(key.name);
}

// "Top Center", "top_centre" and "TOP-CENTER" all read "topcenter".
QString normalisedName(QStringView text)
{
    // Lowering the case first lets "Centre" match the "centre" replacement. Example: "Top Centre"
    // becomes "top centre", then "top center", then "topcenter".
    QString name = text.toString().toLower();
    name.replace(QStringLiteral("centre"), QStringLiteral("center"));
    name.remove(u' ');
    name.remove(u'-');
    name.remove(u'_');
    return name;
}

bool hasControlCharacter(const QString& text)
{
    // Tab, newline and carriage return are all in this category, so any multi-line value is caught
    // here.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

std::optional<int> parseInteger(const QString& text)
{
    // Base 10 only: "0x10" fails, and so does a number outside int's range. Surrounding spaces are
    // allowed.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> parseSwitch(const QString& text)
{
    // Only these eight words are accepted, in any letter case and with spaces around them;
    // anything else, such as "2", is refused.
    const QString word = text.trimmed().toLower();
    if (word == u"1" || word == u"on" || word == u"yes" || word == u"true") {
        return 1;
    }
    if (word == u"0" || word == u"off" || word == u"no" || word == u"false") {
        return 0;
    }
    return std::nullopt;
}

// A name of the key's choices or its code. "center" alone is the middle anchor.
std::optional<int> parseChoice(const LayerKey& key, const QString& text)
{
    // Both sides are normalised, so "Bottom Right" matches "bottom-right". The code returned is
    // minimum + index.
    const QString wanted = normalisedName(text.trimmed());
    for (std::size_t i = 0; i < key.choices.size(); ++i) {
        if (wanted == normalisedName(QString::fromLatin1(key.choices[i]))) {
            return key.minimum + int(i);
        }
    }
    // Comparing data pointers singles out the anchor list, so "center" means CenterCenter only for
    // Location and ImageLocation. For other lists it falls through to the code test.
    if (key.choices.data() == kAnchors.data() && wanted == u"center") {
        return CenterCenter;
    }
    // A numeric code is kept only inside the key's range. With the anchors, "9" is refused and "4"
    // is taken.
    const std::optional<int> code = parseInteger(text);
    if (code && *code >= key.minimum && *code <= key.maximum) {
        return code;
    }
    return std::nullopt;
}

// "#RRGGBB" or "#RGB" as a COLORREF (red in the low byte).
std::optional<std::uint32_t> parseColour(const QString& text)
{
    QString hex = text.trimmed();
    if (!hex.startsWith(u'#')) {
        return std::nullopt;
    }
    hex.remove(0, 1);
    // Short form: each digit is doubled, so "#F80" becomes "FF8800" before the six-digit check.
    if (hex.size() == 3) {
        QString doubled;
        for (const QChar c : hex) {
            doubled += c;
            doubled += c;
        }
        hex = doubled;
    }
    const auto isHexDigit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    // The explicit digit test rejects signs, spaces and prefixes, so toUInt below always sees
    // exactly six hex digits.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), isHexDigit)) {
        return std::nullopt;
    }
    // Example: "#FF8000" gives rgb 0xFF8000, so r is 0xFF, g is 0x80 and b is 0x00. The COLORREF
    // is then 0x0080FF, with red in the low byte.
    const uint rgb = hex.toUInt(nullptr, 16);
    const std::uint32_t r = (rgb >> 16) & 0xFF;
    const std::uint32_t g = (rgb >> 8) & 0xFF;
    const std::uint32_t b = rgb & 0xFF;
    return r | g << 8 | b << 16;
}

QString colourText(std::uint32_t colorref)
{
    // The reverse of parseColour: 0x0080FF prints as "#FF8000". Each channel is zero-padded to two
    // digits.
    return QStringLiteral("#%1%2%3")
        .arg(colorRed(colorref), 2, 16, QLatin1Char('0'))
        .arg(colorGreen(colorref), 2, 16, QLatin1Char('0'))
        .arg(colorBlue(colorref), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// The parsed parts of a font value before it is checked against the layer's font and stored.
struct FontRequest
{
    QString family;
    int points = 0;
    bool bold = false;
    bool italic = false;
};

std::optional<FontRequest> parseFont(const QString& text)
{
    // Family first, then size, then optional flags; a family name therefore cannot contain a
    // comma. Example: "Arial, 24, bold" gives Arial, 24 pt and bold. Any unknown flag refuses the
    // whole value, while a repeated flag is harmless.
    const QStringList parts = text.split(u',');
    if (parts.size() < 2) {
        return std::nullopt;
    }
    FontRequest font;
    font.family = parts[0].trimmed();
    const std::optional<int> points = parseInteger(parts[1]);
    if (font.family.isEmpty() || !points || *points < 1 || *points > kMaxFontPoints) {
        return std::nullopt;
    }
    font.points = *points;
    for (qsizetype i = 2; i < parts.size(); ++i) {
        const QString flag = parts[i].trimmed().toLower();
        if (flag == u"bold") {
            font.bold = true;
        } else if (flag == u"italic") {
            font.italic = true;
        } else {
            return std::nullopt;
        }
    }
    return font;
}

// Every parse failure gives the same form: key name, what it accepts, and the rejected text in
// quotes.
Result<> refuse(const LayerKey& key, const QString& value)
{
    return Result<>::failure(QStringLiteral("%1: expected %2, not \"%3\"")
                                 .arg(keyName(key), layerKeyAccepts(key), value));
}

Result<> setFont(LayerSettings& layer, const LayerKey& key, const QString& value,
                 const LayerValueChecks& checks)
{
    // Everything is checked before the first write, so on failure `layer.Font` is unchanged.
    std::optional<FontRequest> request = parseFont(value);
    if (!request) {
        return refuse(key, value);
    }
    // The limit is counted in QString units. A longer family could not fit in the face name the
    // font record holds.
    if (request->family.size() > kMaxFaceNameLength) {
        return Result<>::failure(QStringLiteral("%1: the family name \"%2\" is longer than %3 "
                                                "characters")
                                     .arg(keyName(key), request->family)
                                     .arg(kMaxFaceNameLength));
    }
    // The layer's own family (a new layer's Tahoma, often not installed)
    // takes a new size as the editor's size entry does, without the test
    // that a newly chosen family must pass.
    const bool keptFamily =
        QString::compare(request->family, layer.Font.faceName(), Qt::CaseInsensitive) == 0;
    if (keptFamily) {
        // The stored spelling is kept, so "tahoma" does not change the letter case of the layer's
        // "Tahoma".
        request->family = layer.Font.faceName();
    } else if (checks.fontAvailable && !checks.fontAvailable(request->family)) {
        return Result<>::failure(
            QStringLiteral("%1: the font \"%2\" is not available: no TrueType font file (.ttf) "
                           "whose name contains \"%3\" was found in the font folders")
                .arg(keyName(key), request->family,
                     request->family.section(u' ', 0, 0, QString::SectionSkipEmpty).toLower()));
    }
    // As the editor's font choice: the character set and precision bytes stay.
    LogFont& font = layer.Font;
    // Example: 12 pt at dpiY 96 gives a height of -16. The negative height asks for a character
    // height rather than a cell height.
    font.lfHeight = fontHeightForPoints(request->points, checks.dpiY);
    font.lfWidth = 0;
    font.lfEscapement = 0;
    font.lfOrientation = 0;
    // Only 700 or 400 is ever written, so any other stored weight is replaced on every font
    // change.
    font.lfWeight = request->bold ? 700 : 400;
    font.lfItalic = request->italic ? 1 : 0;
    font.lfUnderline = 0;
    font.lfStrikeOut = 0;
    font.setFaceName(request->family);
    return {};
}

// Handles both Text and ImagePath keys. The image checks run only for a non-empty ImagePath value.
Result<> setText(LayerSettings& layer, const LayerKey& key, const QString& value,
                 const LayerValueChecks& checks)
{
    // The editor's entries hold one line; a control character would not
    // survive the file either.
    if (hasControlCharacter(value)) {
        return refuse(key, value);
    }
    // Plain text is stored exactly as given, spaces included. An empty image path is stored empty,
    // which removes the image.
    if (key.kind == Kind::Text || value.isEmpty()) {
        layer.*key.text = value;
        return {};
    }
    // A relative path is resolved against the current working directory, so the stored path does
    // not depend on where a renderer later runs.
    const QString path = QFileInfo(value).absoluteFilePath();
    // A file the renderers cannot read would silently draw nothing.
    if (!QFileInfo(path).isFile() || (checks.imageReadable && !checks.imageReadable(path))) {
        return Result<>::failure(
            QStringLiteral("%1: cannot read an image from \"%2\" (expected %3)")
                .arg(keyName(key), value, layerKeyAccepts(key)));
    }
    layer.*key.text = path;
    return {};
}

// Only whole hundreds from 100 to 900 get a name, and 0 reads "default". Example: 650 gives an
// empty name, so fontText prints "weight 650".
QString weightName(int weight)
{
    static const std::array<const char*, 9> kNames = {"thin",   "extra-light", "light",
                                                      "normal", "medium",      "semi-bold",
                                                      "bold",   "extra-bold",  "black"};
    if (weight == 0) {
        return QStringLiteral("default");
    }
    if (weight % 100 == 0 && weight >= 100 && weight <= 900) {
        return QString::fromLatin1(kNames[std::size_t(weight / 100 - 1)]);
    }
    return {};
}

// Example: "Tahoma, 12 pt, weight 400 (normal), upright". Underline and strike-out appear here
// even though setFont always clears them.
QString fontText(const LogFont& font, double dpiY)
{
    QStringList parts{font.faceName(), QStringLiteral("%1 pt").arg(fontPointSize(font, dpiY))};
    const QString weight = weightName(font.lfWeight);
    parts << (weight.isEmpty() ? QStringLiteral("weight %1").arg(font.lfWeight)
                               : QStringLiteral("weight %1 (%2)").arg(font.lfWeight).arg(weight));
    QStringList style;
    if (font.lfItalic != 0) {
        style << QStringLiteral("italic");
    }
    if (font.lfUnderline != 0) {
        style << QStringLiteral("underline");
    }
    if (font.lfStrikeOut != 0) {
        style << QStringLiteral("strike-out");
    }
    parts << (style.isEmpty() ? QStringLiteral("upright") : style.join(u' '));
    return parts.join(QStringLiteral(", "));
}

// The name of a choice's stored code; empty for a code the list lacks.
QString choiceName(const LayerSettings& layer, const LayerKey& key)
{
    // A code outside the list, for example one from a hand-edited file, gives an empty name;
    // callers then show the number instead.
    const int index = layer.*key.integer - key.minimum;
    if (index >= 0 && std::size_t(index) < key.choices.size()) {
        return QString::fromLatin1(key.choices[std::size_t(index)]);
    }
    return {};
}

} // namespace

std::span<const LayerKey> layerKeys()
{
    return kKeys;
}

// A linear, case-insensitive search. Fixed keys are found as well, so setLayerValue can refuse
// them with a clear reason.
const LayerKey* findLayerKey(QStringView name)
{
    for (const LayerKey& key : kKeys) {
        if (name.compare(QLatin1StringView(key.name), Qt::CaseInsensitive) == 0) {
            return &key;
        }
    }
    return nullptr;
}

// Compares int member pointers only. applyLayerAssignments uses it to find whether a companion
// field was given.
const LayerKey* layerKeyOf(int LayerSettings::*field)
{
    for (const LayerKey& key : kKeys) {
        if (key.integer == field) {
            return &key;
        }
    }
    return nullptr;
}

// The ranges are taken from the key, so messages always match what setLayerValue checks.
QString layerKeyAccepts(const LayerKey& key)
{
    switch (key.kind) {
    case Kind::Text:
        return QStringLiteral("one line of text");
    case Kind::Font:
        return QStringLiteral("FAMILY,SIZE[,bold][,italic] with SIZE in whole points from 1 to %1")
            .arg(kMaxFontPoints);
    case Kind::Integer:
        return QStringLiteral("an integer from %1 to %2").arg(key.minimum).arg(key.maximum);
    case Kind::Switch:
        return QStringLiteral("on or off (also 1/0, yes/no, true/false)");
    case Kind::Choice: {
        QStringList names;
        for (const char* name : key.choices) {
            names << QString::fromLatin1(name);
        }
        return QStringLiteral("one of %1 (or the code %2 to %3)")
            .arg(names.join(QStringLiteral(", ")))
            .arg(key.minimum)
            .arg(key.maximum);
    }
    case Kind::Color:
        return QStringLiteral("a colour #RRGGBB or #RGB");
    case Kind::ImagePath:
        return QStringLiteral("a readable image file (JPEG, PNG, BMP, TIFF, GIF, HEIF), or nothing "
                              "to remove the image");
    case Kind::Fixed:
        return QStringLiteral("nothing: it is kept in the file for older versions and not read");
    }
    return {};
}

Result<> setLayerValue(LayerSettings& layer, const LayerKey& key, const QString& value,
                       const LayerValueChecks& checks)
{
    // Each branch parses fully before assigning, which is why a refused value leaves `layer`
    // unchanged.
    switch (key.kind) {
    case Kind::Text:
    case Kind::ImagePath:
        return setText(layer, key, value, checks);
    case Kind::Font:
        return setFont(layer, key, value, checks);
    case Kind::Integer: {
        const std::optional<int> number = parseInteger(value);
        if (!number || *number < key.minimum || *number > key.maximum) {
            return refuse(key, value);
        }
        layer.*key.integer = *number;
        return {};
    }
    case Kind::Switch: {
        const std::optional<int> on = parseSwitch(value);
        if (!on) {
            return refuse(key, value);
        }
        layer.*key.integer = *on;
        return {};
    }
    case Kind::Choice: {
        const std::optional<int> code = parseChoice(key, value);
        if (!code) {
            return refuse(key, value);
        }
        layer.*key.integer = *code;
        return {};
    }
    case Kind::Color: {
        const std::optional<std::uint32_t> colorref = parseColour(value);
        if (!colorref) {
            return refuse(key, value);
        }
        layer.*key.color = *colorref;
        return {};
    }
    case Kind::Fixed:
        return Result<>::failure(
            QStringLiteral("%1: cannot be set: it is kept in the layer file for older versions "
                           "and nothing reads it")
                .arg(keyName(key)));
    }
    // Reached only for a kind value outside the enum.
    return refuse(key, value);
}

LayerAssignments applyLayerAssignments(const LayerSettings& start, const QStringList& assignments,
                                       const LayerValueChecks& checks)
{
    // Works on a copy. `start` is never touched, even when every assignment is refused.
    LayerAssignments result{start, {}};
    QSet<const LayerKey*> given;
    bool imageRemoved = false;
    bool extrusionOn = false;
    for (const QString& assignment : assignments) {
        // A missing '=' gives -1 and "=5" gives 0, and both are refused. Only the first '='
        // splits, so "textContent=a=b" stores "a=b".
        const qsizetype eq = assignment.indexOf(u'=');
        if (eq <= 0) {
            result.errors << QStringLiteral("\"%1\" is not KEY=VALUE").arg(assignment);
            continue;
        }
        const QString name = assignment.left(eq).trimmed();
        const LayerKey* key = findLayerKey(name);
        if (key == nullptr) {
            QStringList names;
            for (const LayerKey& k : kKeys) {
                if (k.kind != Kind::Fixed) {
                    names << keyName(k);
                }
            }
            result.errors << QStringLiteral("%1: unknown key; the keys are %2")
                                 .arg(name, names.join(QStringLiteral(", ")));
            continue;
        }
        // The value is not trimmed here. Text keeps its spaces; the other parsers trim for
        // themselves.
        const QString value = assignment.mid(eq + 1);
        if (Result<> set = setLayerValue(result.layer, *key, value, checks); !set) {
            result.errors << set.reason();
            continue;
        }
        // Only accepted assignments count as given. A refused ImgSizePercent does not keep the
        // image reset from applying.
        given.insert(key);
        // The last accepted ImagePathName decides. Setting a path and then clearing it counts as
        // removed; clearing and then setting does not.
        if (key->text == &L::ImagePathName) {
            imageRemoved = result.layer.ImagePathName.isEmpty();
        }
        // As with the image, the last accepted B3DText value decides. For non-switch keys the
        // `integer` pointer is null and never equals this field.
        if (key->integer == &L::B3DText) {
            extrusionOn = result.layer.B3DText != 0;
        }
    }
    // The editor's companions of two controls, for what the call leaves open.
    const auto unless = [&given](int L::*field, int value, LayerSettings& layer) {
        if (!given.contains(layerKeyOf(field))) {
            layer.*field = value;
        }
    };
    if (imageRemoved) {
        unless(&L::ImgSizePercent, 100, result.layer);
        unless(&L::ImageWidth, 0, result.layer);
        unless(&L::ImageHeight, 0, result.layer);
    }
    if (extrusionOn) {
        unless(&L::BFillText, 1, result.layer);
    }
    return result;
}

int fontPointSize(const LogFont& font, double dpiY)
{
    // This also catches NaN, since !(NaN > 0) is true, as well as zero and negative values.
    if (!(dpiY > 0)) {
        dpiY = kDefaultDpi;
    }
    // Example: height -16 at 96 dpi gives trunc(0.5 + 12) = 12. Height -15 gives trunc(11.75) =
    // 11.
    return int(std::trunc(0.5 - double(font.lfHeight) * 72.0 / dpiY));
}

int fontHeightForPoints(int points, double dpiY)
{
    // The dpi is rounded to a whole number first, so that integer arithmetic can mirror MulDiv.
    const long long dpi = std::llround(dpiY > 0 ? dpiY : kDefaultDpi);
    const long long product = static_cast<long long>(points) * dpi;
    // Windows' MulDiv rounding: half away from zero.
    const long long rounded = (product >= 0 ? product + 36 : product - 36) / 72;
    return -static_cast<int>(rounded);
}

QString layerValueText(const LayerSettings& layer, const LayerKey& key, double dpiY)
{
    // Shows the stored value, even a value outside the key's range that an older file might hold.
    switch (key.kind) {
    case Kind::Text:
    case Kind::ImagePath:
        return layer.*key.text;
    case Kind::Font:
        return fontText(layer.Font, dpiY);
    case Kind::Switch:
        return layer.*key.integer != 0 ? QStringLiteral("on") : QStringLiteral("off");
    case Kind::Choice: {
        const QString name = choiceName(layer, key);
        // A code the list lacks is shown as its number, so it can still be read back and set.
        return name.isEmpty() ? QString::number(layer.*key.integer) : name;
    }
    case Kind::Color:
        return colourText(layer.*key.color);
    case Kind::Integer:
    case Kind::Fixed:
        return QString::number(layer.*key.integer);
    }
    return {};
}

QJsonValue layerValueJson(const LayerSettings& layer, const LayerKey& key, double dpiY)
{
    switch (key.kind) {
    case Kind::Integer:
    case Kind::Fixed:
        return layer.*key.integer;
    case Kind::Switch:
        return layer.*key.integer != 0;
    case Kind::Choice: {
        const QString name = choiceName(layer, key);
        return name.isEmpty() ? QJsonValue(layer.*key.integer) : QJsonValue(name);
    }
    case Kind::Font: {
        const LogFont& font = layer.Font;
        QJsonObject object;
        object.insert(QStringLiteral("family"), font.faceName());
        object.insert(QStringLiteral("size"), fontPointSize(font, dpiY));
        object.insert(QStringLiteral("height"), font.lfHeight);
        object.insert(QStringLiteral("weight"), font.lfWeight);
        // Bold is derived from weight 600 or more, whereas setFont writes only 400 or 700.
        object.insert(QStringLiteral("bold"), font.lfWeight >= 600);
        object.insert(QStringLiteral("italic"), font.lfItalic != 0);
        object.insert(QStringLiteral("underline"), font.lfUnderline != 0);
        object.insert(QStringLiteral("strikeOut"), font.lfStrikeOut != 0);
        return object;
    }
    case Kind::Text:
    case Kind::ImagePath:
    case Kind::Color:
        // These kinds are strings in JSON, in the same form as layerValueText.
        return layerValueText(layer, key, dpiY);
    }
    return {};
}

} // namespace ikm::config
