#pragma once

#include "config/LayerSettings.h"
#include "support/Result.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <span>

namespace ikm::config {

// The values of a layer as a user names, types and reads them: one row per
// element of the layer file, in file order, with the kind of value, the range
// a value may have in the file, the narrower range the template editor's
// entry takes where it has one, and how a value is parsed and shown. The
// editor takes its entry ranges from here; inkmark-cli checks --set against
// the file's range, so every value the file holds or the editor writes (its
// step buttons go past the entry's range) can be set and shown back.

enum class LayerValueKind {
    Text,      // one line of text
    Font,      // FAMILY,SIZE[,bold][,italic]; SIZE in points
    Integer,   // a whole number from `minimum` to `maximum`
    Switch,    // on or off (stored 1 / 0)
    Choice,    // a name of `choices`, or its code; code = minimum + index
    Color,     // #RRGGBB or #RGB (stored as a COLORREF)
    ImagePath, // a readable image file, stored as an absolute path; empty: no image
    Fixed,     // kept in the file for older versions; nothing reads it, not settable
};

struct LayerKey
{
    const char* name; // the element name
    LayerValueKind kind;
    bool imagePart = false; // in `Image`, else in `Text`
    QString LayerSettings::*text = nullptr;
    int LayerSettings::*integer = nullptr;
    std::uint32_t LayerSettings::*color = nullptr;
    int minimum = 0; // the range of the value in the file (what --set takes)
    int maximum = 0;
    int entryMinimum = 0; // the range the editor's entry or list accepts
    int entryMaximum = 0;
    std::span<const char* const> choices = {};
};

// Font sizes are whole points from 1 to this (the editor's size entry).
inline constexpr int kMaxFontPoints = 1638;
// The longest face name the font record holds.
inline constexpr int kMaxFaceNameLength = 31;
// The resolution inkmark-cli converts font heights with (its batch draws
// with it too).
inline constexpr double kDefaultDpi = 96.0;

// Every key, in file order (the `Text` part, then the `Image` part).
std::span<const LayerKey> layerKeys();
// The key of that element name, letter case ignored; null when none.
const LayerKey* findLayerKey(QStringView name);
// The key that stores `field`; null when none does.
const LayerKey* layerKeyOf(int LayerSettings::*field);

// What a value of `key` may be, for error messages and help:
// "an integer from -360 to 360", "#RRGGBB", "one of top-left, ...".
QString layerKeyAccepts(const LayerKey& key);

// Checks that need more than this library: whether a font family has a
// TrueType file (render::IsTtfFontAvailable; not asked for the family the
// layer already has) and whether an image can be read. An unset check accepts
// everything.
struct LayerValueChecks
{
    std::function<bool(const QString& family)> fontAvailable;
    std::function<bool(const QString& path)> imageReadable;
    double dpiY = kDefaultDpi;
};

// Parses `value` for `key` and stores it in `layer`. The reason names the key
// and what it accepts ("Rotation: expected an integer from -360 to 360, not
// \"400\""); `layer` is unchanged then.
Result<> setLayerValue(LayerSettings& layer, const LayerKey& key, const QString& value,
                       const LayerValueChecks& checks);

// KEY=VALUE assignments applied in order to a copy of `start`, as the editor
// would make them one after another: a later value of the same key wins,
// turning `B3DText` on turns the fill on unless `BFillText` is given too, and
// an empty `ImagePathName` removes the image (`ImgSizePercent` back to 100,
// `ImageWidth` and `ImageHeight` to 0) unless those are given too.
struct LayerAssignments
{
    LayerSettings layer;
    QStringList errors; // one line per refused assignment; `layer` is unusable then
};
LayerAssignments applyLayerAssignments(const LayerSettings& start, const QStringList& assignments,
                                       const LayerValueChecks& checks);

// The point size the editor shows and the PDF drawing uses for a font height:
// trunc(0.5 - height * 72 / dpiY).
int fontPointSize(const LogFont& font, double dpiY);
// The font height of a size in whole points: -(points * dpi / 72), rounded
// half away from zero, with the dpi rounded to a whole number.
int fontHeightForPoints(int points, double dpiY);

// A value as a user reads it: colours "#RRGGBB", anchors and choices by name,
// switches "on"/"off", the font as "Family, 23 pt, weight 700 (bold), italic".
QString layerValueText(const LayerSettings& layer, const LayerKey& key, double dpiY);
// The same for JSON: integers as numbers, switches as booleans, the font as
// an object {family, size, height, weight, bold, italic, underline, strikeOut}.
QJsonValue layerValueJson(const LayerSettings& layer, const LayerKey& key, double dpiY);

} // namespace ikm::config
