/*
 * Checks the table of layer keys behind --set and --show-template against the code that generates,
 * parses and prints layer values. The table must name every element of a freshly generated layer
 * file in file order, and each key's entry range must sit inside its file range. Parameterised
 * cases feed one raw value through setLayerValue on an editor-start layer with stubbed font and
 * image checks, then either test the stored field or the refusal reason. Other tests cover
 * absolute image paths, shown text parsing back to itself, readable and JSON forms, and
 * point-to-height conversion. The last test covers applyLayerAssignments, which applies KEY=VALUE
 * strings left to right and gathers every refusal.
 */
#include "config/LayerKeys.h"

#include "config/CXMarkup.h"
#include "config/LayerFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace ikm::config;

namespace {

// The element names of a new layer file's `Text` and `Image` parts, in order.
QStringList elementNamesOfNewLayerFile(const QString& folder)
{
    // Writes a new layer file L.xml from default settings, then reloads it as markup so its
    // element order can be read back.
    LayerSettings copy;
    EXPECT_TRUE(GenerateLayerConfXML(folder, QStringLiteral("L"), copy));
    CXMarkup xml;
    EXPECT_TRUE(xml.Load(folder + QStringLiteral("/L.xml")));
    QStringList names;
    xml.FindElem(QStringLiteral("WatermarkConf"));
    xml.IntoElem();
    // Text and Image are siblings under WatermarkConf, so each part is entered and then left again
    // before the next FindElem; without OutOfElem the search for Image would run among Text's
    // children.
    for (const QString& part : {QStringLiteral("Text"), QStringLiteral("Image")}) {
        EXPECT_TRUE(xml.FindElem(part));
        xml.IntoElem();
        // Collects the part's child element names one by one until FindElem reports none left.
        while (xml.FindElem(QString())) {
            names << xml.GetTagName();
        }
        xml.OutOfElem();
    }
    return names;
}

TEST(LayerKeys, TableNamesEveryElementOfTheLayerFileInFileOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList names;
    QStringList imageNames;
    // Names are gathered in table order, so the comparison checks order as well as membership.
    for (const LayerKey& key : layerKeys()) {
        names << QString::fromLatin1(key.name);
        if (key.imagePart) {
            imageNames << QString::fromLatin1(key.name);
        }
    }
    const QStringList file = elementNamesOfNewLayerFile(dir.path());
    EXPECT_EQ(names, file);
    // The Image part's keys must be exactly the table's tail: the Text part holds the first 32
    // elements of the file, so the names from index 32 on are the Image part's.
    EXPECT_EQ(imageNames, file.mid(32));
    // Lookup by name ignores case and gives null for a name not in the table; layerKeyOf maps a
    // settings member back to the same table entry.
    EXPECT_EQ(findLayerKey(u"rotation"), findLayerKey(u"Rotation"));
    EXPECT_EQ(findLayerKey(u"font")->kind, LayerValueKind::Font);
    EXPECT_EQ(findLayerKey(u"Nope"), nullptr);
    EXPECT_EQ(layerKeyOf(&LayerSettings::ImageRotation), findLayerKey(u"ImageRotation"));
}

// Whatever the editor's entries and lists take, --set takes too.
TEST(LayerKeys, EntryRangesLieWithinTheFileRanges)
{
    // Checked key by key with the key's name in any failure message; equal bounds are allowed at
    // each step.
    for (const LayerKey& key : layerKeys()) {
        EXPECT_LE(key.minimum, key.entryMinimum) << key.name;
        EXPECT_LE(key.entryMinimum, key.entryMaximum) << key.name;
        EXPECT_LE(key.entryMaximum, key.maximum) << key.name;
    }
}

// One parameterised case: the key as typed, a raw value, and either a predicate on the stored
// result or, for a refusal, a fragment the reason must contain.
struct ValueCase
{
    const char* key;
    const char* value;
    // Checks the stored value; null when the value must be refused.
    std::function<bool(const LayerSettings&)> stored;
    const char* reasonPart = nullptr; // for refusals
};

// Neither is installed; Tahoma is the starting layer's family.
bool fontAvailable(const QString& family)
{
    // Stubs the availability check so results do not depend on the fonts installed on the machine.
    return family != u"Missing Sans" && family != u"Tahoma";
}

class LayerValueTest : public ::testing::TestWithParam<ValueCase>
{
};

TEST_P(LayerValueTest, StoresOrRefusesNamingTheKey)
{
    const ValueCase& c = GetParam();
    const LayerKey* key = findLayerKey(QString::fromUtf8(c.key));
    ASSERT_NE(key, nullptr) << c.key;
    LayerValueChecks checks;
    checks.fontAvailable = fontAvailable;
    // Any path ending in .png counts as readable, so no image file has to exist for these cases.
    checks.imageReadable = [](const QString& path) { return path.endsWith(u".png"); };
    // DefaultLogFont after editorStart gives the layer its default font, whose family Tahoma the
    // stub reports as missing; the KeptFamily cases depend on that.
    LayerSettings layer = LayerSettings::editorStart();
    DefaultLogFont(layer.Font);
    // A copy taken before the call lets a refusal be checked as leaving every field unchanged.
    const LayerSettings before = layer;
    const ikm::Result<> set = setLayerValue(layer, *key, QString::fromUtf8(c.value), checks);
    if (c.stored) {
        ASSERT_TRUE(set) << qPrintable(set.reason());
        EXPECT_TRUE(c.stored(layer)) << c.key << '=' << c.value;
        return;
    }
    ASSERT_FALSE(set);
    EXPECT_EQ(layer, before) << "a refused value changes nothing";
    // A refusal's reason starts with the key as typed in the case and a colon, as in "Rotation:
    // expected an integer from -360 to 360".
    EXPECT_TRUE(set.reason().startsWith(QString::fromUtf8(c.key) + u':'))
        << qPrintable(set.reason());
    EXPECT_TRUE(set.reason().contains(QString::fromUtf8(c.reasonPart))) << qPrintable(set.reason());
}

// Colours are typed as #RRGGBB or #RGB and stored with red in the low byte: #FF8000 is red FF,
// green 80, blue 00, so 0x0080FF; #0a0 doubles each digit to #00AA00. Colour names, non-hex digits
// and seven digits are refused. Choices accept spaced, hyphenated or British spellings and the
// numeric code, so 0 is top-left while 9 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, LayerValueTest,
    ::testing::Values(
        ValueCase{"textContent", "  Draft <&> \xC3\xA9t\xC3\xA9 ",
                  [](const LayerSettings& s) {
                      // textContent is stored as given, leading and trailing spaces and markup
                      // characters included; only a line break is refused.
                      return s.textContent == QString::fromUtf8("  Draft <&> \xC3\xA9t\xC3\xA9 ");
                  }},
        ValueCase{"textContent", "",
                  [](const LayerSettings& s) { return s.textContent.isEmpty(); }},
        ValueCase{"textContent", "two\nlines", nullptr, "one line of text"},
        ValueCase{"Rotation", "-360", [](const LayerSettings& s) { return s.Rotation == -360; }},
        ValueCase{"Rotation", " 45 ", [](const LayerSettings& s) { return s.Rotation == 45; }},
        ValueCase{"Rotation", "361", nullptr, "an integer from -360 to 360"},
        ValueCase{"Rotation", "4.5", nullptr, "an integer"},
        ValueCase{"Rotation", "", nullptr, "an integer"},
        ValueCase{"BDrawEdge", "on", [](const LayerSettings& s) { return s.BDrawEdge == 1; }},
        ValueCase{"BFillText", "FALSE", [](const LayerSettings& s) { return s.BFillText == 0; }},
        ValueCase{"BFillText", "2", nullptr, "on or off"},
        ValueCase{"Location", "Bottom Right",
                  [](const LayerSettings& s) { return s.Location == BottomRight; }},
        ValueCase{"Location", "top-centre",
                  [](const LayerSettings& s) { return s.Location == TopCenter; }},
        ValueCase{"ImageLocation", "center",
                  [](const LayerSettings& s) { return s.ImageLocation == CenterCenter; }},
        ValueCase{"Location", "0", [](const LayerSettings& s) { return s.Location == TopLeft; }},
        ValueCase{"Location", "middle-ish", nullptr, "one of top-left, top-center"},
        ValueCase{"Location", "9", nullptr, "bottom-right"},
        ValueCase{"TDTextPos", "up-right", [](const LayerSettings& s) { return s.TDTextPos == 1; }},
        ValueCase{"coverImgMethod", "filled",
                  [](const LayerSettings& s) { return s.coverImgMethod == 1; }},
        ValueCase{"TextColor", "#FF8000",
                  [](const LayerSettings& s) { return s.TextColor == 0x0080FFu; }},
        ValueCase{"GradientEndColor", "#0a0",
                  [](const LayerSettings& s) { return s.GradientEndColor == 0x00AA00u; }},
        ValueCase{"TDTextColor", "#123456",
                  [](const LayerSettings& s) { return s.TDTextColor == 0x563412u; }},
        ValueCase{"TextColor", "red", nullptr, "#RRGGBB"},
        ValueCase{"TextColor", "#12345G", nullptr, "#RRGGBB"},
        ValueCase{"TextColor", "#1234567", nullptr, "#RRGGBB"},
        ValueCase{"font", "DejaVu Sans,12,bold,italic",
                  [](const LayerSettings& s) {
                      // 12 pt at 96 dpi gives height -(12 * 96 / 72) = -16, and bold sets weight
                      // 700.
                      return s.Font.faceName() == u"DejaVu Sans" && s.Font.lfHeight == -16 &&
                             s.Font.lfWeight == 700 && s.Font.lfItalic == 1 &&
                             s.Font.lfPitchAndFamily == 34;
                  }},
        ValueCase{"Font", " Liberation Serif , 48 ",
                  [](const LayerSettings& s) {
                      // 48 pt at 96 dpi gives height -64; with no bold or italic the weight is 400
                      // and italic 0, and the spaces around family and size are trimmed.
                      return s.Font.faceName() == u"Liberation Serif" && s.Font.lfHeight == -64 &&
                             s.Font.lfWeight == 400 && s.Font.lfItalic == 0;
                  }},
        ValueCase{"Font", "Missing Sans,12", nullptr, "not available"},
        ValueCase{"Font", "DejaVu Sans", nullptr, "FAMILY,SIZE[,bold][,italic]"},
        ValueCase{"Font", "DejaVu Sans,0", nullptr, "from 1 to 1638"},
        ValueCase{"Font", "DejaVu Sans,12,heavy", nullptr, "FAMILY,SIZE"},
        ValueCase{"Font", "A family name well beyond the record,12", nullptr, "longer than 31"},
        ValueCase{"ImagePathName", "",
                  [](const LayerSettings& s) { return s.ImagePathName.isEmpty(); }},
        ValueCase{"ImagePathName", "/no/such/logo.png", nullptr, "cannot read an image"},
        ValueCase{"BAutoFontSize", "1", nullptr, "cannot be set"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) {
        // Keys repeat across cases, so the index keeps each generated test name unique; the key
        // names are alphanumeric, as test names require.
        return std::to_string(info.index) + "_" + info.param.key;
    });

// Integers take the range the file holds, wider than the editor's entries:
// the alphas 0 to 255 (a new layer's ShadowAlpha 80 among them), and the
// values the editor's step buttons write past its entries' ranges.
INSTANTIATE_TEST_SUITE_P(
    FileRanges, LayerValueTest,
    ::testing::Values(
        ValueCase{"ShadowAlpha", "80", [](const LayerSettings& s) { return s.ShadowAlpha == 80; }},
        ValueCase{"ShadowAlpha", "256", nullptr, "an integer from 0 to 255"},
        ValueCase{"ShadowAlpha", "-1", nullptr, "an integer from 0 to 255"},
        ValueCase{"EdgeAlpha", "0", [](const LayerSettings& s) { return s.EdgeAlpha == 0; }},
        ValueCase{"EdgeAlpha", "256", nullptr, "an integer from 0 to 255"},
        ValueCase{"ShadowH", "-20", [](const LayerSettings& s) { return s.ShadowH == -20; }},
        ValueCase{"ShadowBR", "12", [](const LayerSettings& s) { return s.ShadowBR == 12; }},
        ValueCase{"ShadowBR", "-1", nullptr, "an integer from 0 to 10000"},
        ValueCase{"TDTextOffset", "60",
                  [](const LayerSettings& s) { return s.TDTextOffset == 60; }}),
    [](const ::testing::TestParamInfo<ValueCase>& info) {
        // Indices restart at 0 in this suite; the suite prefix keeps its names apart from the
        // Table suite's.
        return std::to_string(info.index) + "_" + info.param.key;
    });

// The layer's own family takes a new size even when it is not installed,
// as in the editor; another family must be installed.
INSTANTIATE_TEST_SUITE_P(
    KeptFamily, LayerValueTest,
    ::testing::Values(ValueCase{"Font", "Tahoma,40,bold",
                                [](const LayerSettings& s) {
                                    // 40 pt at 96 dpi is 53.33 pixels, rounded to height -53; the
                                    // family is accepted as the layer's own even though the stub
                                    // reports it missing.
                                    return s.Font.faceName() == u"Tahoma" &&
                                           s.Font.lfHeight == -53 && s.Font.lfWeight == 700;
                                }},
                      ValueCase{"Font", "tahoma,12",
                                [](const LayerSettings& s) {
                                    // Typed in lower case, the family still matches the layer's
                                    // own, and the stored spelling stays Tahoma.
                                    return s.Font.faceName() == u"Tahoma" && s.Font.lfHeight == -16;
                                }},
                      ValueCase{"Font", "Missing Sans,40", nullptr, "not available"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) {
        return std::to_string(info.index) + "_" + info.param.key;
    });

TEST(LayerKeys, ImagePathsAreStoredAbsolute)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile logo(dir.filePath(QStringLiteral("logo.png")));
    ASSERT_TRUE(logo.open(QIODevice::WriteOnly));
    logo.close();
    // The relative value logo.png is resolved against the current folder, so the test moves into
    // the temporary folder first.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    LayerSettings layer;
    LayerValueChecks checks;
    const ikm::Result<> set =
        setLayerValue(layer, *findLayerKey(u"ImagePathName"), QStringLiteral("logo.png"), checks);
    // The old folder is restored before any assertion can return early, so a failure does not
    // leave the process inside a folder that QTemporaryDir deletes.
    QDir::setCurrent(saved);
    ASSERT_TRUE(set) << qPrintable(set.reason());
    EXPECT_EQ(layer.ImagePathName, dir.filePath(QStringLiteral("logo.png")));
}

// What --show-template prints reads back as the same value through --set.
TEST(LayerKeys, ShownValuesParseBackToTheSameValue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LayerSettings layer; // a new layer's defaults
    ASSERT_TRUE(GenerateLayerConfXML(dir.path(), QStringLiteral("L"), layer));
    // A location, a text position code and a colour are set explicitly so their text forms take
    // part in the round trip.
    layer.Location = BottomLeft;
    layer.TDTextPos = 2;
    layer.TextColor = 0x00EEFFC0u;
    const LayerValueChecks checks;
    // Font, fixed and image-path keys are skipped; every other key's shown text is parsed into a
    // fresh editor-start layer and must show the same text again.
    for (const LayerKey& key : layerKeys()) {
        if (key.kind == LayerValueKind::Font || key.kind == LayerValueKind::Fixed ||
            key.kind == LayerValueKind::ImagePath) {
            continue;
        }
        LayerSettings copy = LayerSettings::editorStart();
        const QString shown = layerValueText(layer, key, kDefaultDpi);
        const ikm::Result<> set = setLayerValue(copy, key, shown, checks);
        ASSERT_TRUE(set) << key.name << ": " << qPrintable(set.reason());
        EXPECT_EQ(layerValueText(copy, key, kDefaultDpi), shown) << key.name;
    }
}

TEST(LayerKeys, ReadableFormsOfColoursFontsAndChoices)
{
    LayerSettings layer;
    DefaultLogFont(layer.Font);
    // 734110 is 0x0B339E; with red in the low byte that is red 9E, green 33, blue 0B, shown as
    // #9E330B.
    layer.TextColor = 734110; // red 158, green 51, blue 11
    layer.Location = 7;
    layer.coverImgMethod = 5; // not a listed code: shown as it stands
    layer.BCoverImage = 1;
    EXPECT_EQ(layerValueText(layer, *findLayerKey(u"TextColor"), 96), u"#9E330B");
    EXPECT_EQ(layerValueText(layer, *findLayerKey(u"Location"), 96), u"bottom-center");
    EXPECT_EQ(layerValueText(layer, *findLayerKey(u"coverImgMethod"), 96), u"5");
    EXPECT_EQ(layerValueText(layer, *findLayerKey(u"BCoverImage"), 96), u"on");
    // The default height -30 at 96 dpi is 30 * 72 / 96 = 22.5 pt, shown rounded as 23 pt.
    EXPECT_EQ(layerValueText(layer, *findLayerKey(u"Font"), 96),
              u"Tahoma, 23 pt, weight 400 (normal), upright");
    layer.Font.lfWeight = 700;
    layer.Font.lfItalic = 1;
    layer.Font.lfUnderline = 1;
    // At 120 dpi the same height is 30 * 72 / 120 = 18 pt; underline is listed after the slant.
    EXPECT_EQ(layerValueText(layer, *findLayerKey(u"Font"), 120),
              u"Tahoma, 18 pt, weight 700 (bold), italic underline");

    // The JSON form carries both the rounded point size and the raw height, so -30 survives even
    // though 23 pt would convert back to -31.
    const QJsonObject font = layerValueJson(layer, *findLayerKey(u"Font"), 96).toObject();
    EXPECT_EQ(font.value(QStringLiteral("family")).toString(), u"Tahoma");
    EXPECT_EQ(font.value(QStringLiteral("size")).toInt(), 23);
    EXPECT_EQ(font.value(QStringLiteral("height")).toInt(), -30);
    EXPECT_TRUE(font.value(QStringLiteral("bold")).toBool());
    EXPECT_EQ(layerValueJson(layer, *findLayerKey(u"BCoverImage"), 96).toBool(), true);
    EXPECT_EQ(layerValueJson(layer, *findLayerKey(u"Location"), 96).toString(), u"bottom-center");
    EXPECT_EQ(layerValueJson(layer, *findLayerKey(u"TextColor"), 96).toString(), u"#9E330B");
}

TEST(LayerKeys, FontSizesRoundTripThroughTheHeight)
{
    // Each whole point size must survive points to height and back at common densities; the
    // reverse need not hold, since height -30 reads as 23 pt but 23 pt writes -31.
    for (const double dpi : {72.0, 96.0, 120.0, 144.0}) {
        for (int points = 1; points <= kMaxFontPoints; ++points) {
            LogFont font;
            font.lfHeight = fontHeightForPoints(points, dpi);
            ASSERT_EQ(fontPointSize(font, dpi), points) << points << " pt at " << dpi;
        }
    }
    EXPECT_EQ(fontHeightForPoints(12, 96), -16);
    EXPECT_EQ(fontHeightForPoints(23, 96), -31); // 30.67 rounds up
}

TEST(LayerKeys, AssignmentsApplyInOrderWithTheEditorsCompanions)
{
    LayerSettings start = LayerSettings::editorStart();
    start.ImagePathName = QStringLiteral("/old/logo.png");
    start.ImgSizePercent = 40;
    start.ImageWidth = 12;
    start.BFillText = 0;
    const LayerValueChecks checks;

    // Assignments apply left to right and keys match ignoring case, so rotation=20 overrides
    // Rotation=10. Clearing ImagePathName resets ImgSizePercent to 100 and ImageWidth to 0, and
    // turning B3DText on sets BFillText to 1.
    const LayerAssignments removed =
        applyLayerAssignments(start,
                              {QStringLiteral("Rotation=10"), QStringLiteral("ImagePathName="),
                               QStringLiteral("rotation=20"), QStringLiteral("B3DText=on")},
                              checks);
    ASSERT_TRUE(removed.errors.isEmpty()) << qPrintable(removed.errors.join(u'\n'));
    EXPECT_EQ(removed.layer.Rotation, 20);
    EXPECT_EQ(removed.layer.ImgSizePercent, 100);
    EXPECT_EQ(removed.layer.ImageWidth, 0);
    EXPECT_EQ(removed.layer.BFillText, 1) << "the extrusion needs the fill";

    // Values given in the same call win over the companions.
    const LayerAssignments kept = applyLayerAssignments(
        start,
        {QStringLiteral("ImgSizePercent=30"), QStringLiteral("ImagePathName="),
         QStringLiteral("B3DText=1"), QStringLiteral("BFillText=0")},
        checks);
    // ImgSizePercent=30 comes before the path is cleared yet still wins, so the companions never
    // override a value given in the same call, whatever its position.
    ASSERT_TRUE(kept.errors.isEmpty());
    EXPECT_EQ(kept.layer.ImgSizePercent, 30);
    EXPECT_EQ(kept.layer.BFillText, 0);

    // Every refusal is reported, each on its own line.
    const LayerAssignments refused = applyLayerAssignments(
        start,
        {QStringLiteral("Rotation=999"), QStringLiteral("Colour=#fff"), QStringLiteral("novalue"),
         QStringLiteral("=5"), QStringLiteral("OffsetH=5")},
        checks);
    // Five strings give four errors: OffsetH=5 is accepted, and a refusal does not stop the later
    // assignments from being tried.
    ASSERT_EQ(refused.errors.size(), 4) << qPrintable(refused.errors.join(u'\n'));
    EXPECT_TRUE(refused.errors[0].startsWith(u"Rotation: expected an integer from -360 to 360"));
    // The unknown-key message names TextColor but leaves out BAutoFontSize, which cannot be set.
    EXPECT_TRUE(refused.errors[1].startsWith(u"Colour: unknown key"));
    EXPECT_TRUE(refused.errors[1].contains(u"TextColor"));
    EXPECT_FALSE(refused.errors[1].contains(u"BAutoFontSize"));
    // A string with no '=' or with an empty key is reported quoted whole instead of as a key.
    EXPECT_EQ(refused.errors[2], u"\"novalue\" is not KEY=VALUE");
    EXPECT_EQ(refused.errors[3], u"\"=5\" is not KEY=VALUE");
}

} // namespace
