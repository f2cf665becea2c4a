/*
 * Tests the layer-file functions of config/LayerFiles against XML built by hand. The fixture reads
 * and writes files in a fresh temporary folder. Helpers turn ordered key/value lists into the
 * exact bytes of a layer file, so a test can drop keys, change one value or reorder lines, then
 * compare either bytes or LayerSettings. The cases cover creating a default layer, the two loaders
 * LoadLayerConf and LoadLayerConf00 (which differ in fallbacks and empty text), saving, number
 * parsing, the font record's text form, name checks and template layer lists.
 */
#include "config/LayerFiles.h"

#include "common/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>

using namespace ikm::config;

namespace {

// Contains a space and an underscore, and the name check below still accepts it.
const QString kLayer = QStringLiteral("Demo 1_Layer 1");

// The 92 font values of the default font, as the file format documents them.
QString defaultFontText()
{
    // The record is built in sections: four leading values, twelve zeros, four more values, seven
    // zeros, then 34, then the face name.
    QStringList values = {QStringLiteral("226"), QStringLiteral("255"), QStringLiteral("255"),
                          QStringLiteral("255")};
    for (int i = 0; i < 12; ++i) {
        values << QStringLiteral("0");
    }
    values << QStringLiteral("144") << QStringLiteral("1") << QStringLiteral("0")
           << QStringLiteral("0");
    for (int i = 0; i < 7; ++i) {
        values << QStringLiteral("0");
    }
    values << QStringLiteral("34");
    // Each face-name character is written as its character code followed by a 0 value.
    for (const char c : {'T', 'a', 'h', 'o', 'm', 'a'}) {
        values << QString::number(int(c)) << QStringLiteral("0");
    }
    // So far there are 4+12+4+7+1+12 = 40 values, so 52 zeros fill the record up to 92.
    while (values.size() < 92) {
        values << QStringLiteral("0");
    }
    return values.join(QLatin1Char(','));
}

// Key and value lines of a new layer file, in file order.
using Lines = std::vector<std::pair<const char*, QString>>;

// The order is the file order that GenerateLayerConfXML must produce, because the first test
// compares bytes. The loaders also depend on this order, as they search only forward.
Lines defaultTextLines()
{
    return {{"textContent", QStringLiteral("Sample watermark @2023")},
            {"Font", defaultFontText()},
            {"FontPointSize", QStringLiteral("20")},
            {"BAutoFontSize", QStringLiteral("0")},
            {"AutoFontSizePercent", QStringLiteral("50")},
            {"Location", QStringLiteral("4")},
            {"OffsetH", QStringLiteral("0")},
            {"OffsetV", QStringLiteral("0")},
            {"Rotation", QStringLiteral("30")},
            {"Transparency", QStringLiteral("255")},
            {"BAddShadow", QStringLiteral("0")},
            {"ShadowH", QStringLiteral("2")},
            {"ShadowV", QStringLiteral("2")},
            {"ShadowBR", QStringLiteral("0")},
            {"ShadowAlpha", QStringLiteral("80")},
            {"ShadowColor", QStringLiteral("8421504")},
            {"BFillText", QStringLiteral("1")},
            {"TextColor", QStringLiteral("734110")},
            {"BDrawEdge", QStringLiteral("0")},
            {"EdgeColor", QStringLiteral("32896")},
            {"EdgeLineThickness", QStringLiteral("1")},
            {"EdgeAlpha", QStringLiteral("255")},
            {"B3DText", QStringLiteral("0")},
            {"TDTextColor", QStringLiteral("8421504")},
            {"TDTextOffset", QStringLiteral("6")},
            {"TDTextPos", QStringLiteral("3")},
            {"BGradientText", QStringLiteral("0")},
            {"GradientBeginColor", QStringLiteral("16776960")},
            {"GradientEndColor", QStringLiteral("255")},
            {"BCoverImage", QStringLiteral("0")},
            {"coverImgMethod", QStringLiteral("0")},
            {"ScaleTextWT", QStringLiteral("1")}};
}

// The empty path is written as the self-closing "<ImagePathName/>" element by layerFile.
Lines defaultImageLines()
{
    return {{"ImagePathName", QString()},
            {"ImgSizePercent", QStringLiteral("100")},
            {"ImageLocation", QStringLiteral("4")},
            {"ImageOffsetH", QStringLiteral("0")},
            {"ImageOffsetV", QStringLiteral("0")},
            {"ImageRotation", QStringLiteral("0")},
            {"ImageTransparency", QStringLiteral("100")},
            {"ImageWidth", QStringLiteral("0")},
            {"ImageHeight", QStringLiteral("0")},
            {"ScaleImgWT", QStringLiteral("1")}};
}

// Builds the file with CRLF line ends: a Text section, then an Image section, under the
// WatermarkConf root. Values are inserted without XML escaping, so values passed in here must not
// contain markup characters.
QByteArray layerFile(const Lines& text, const Lines& image)
{
    QString s = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                               "<WatermarkConf>\r\n<Text>\r\n");
    auto add = [&s](const Lines& lines) {
        for (const auto& [key, value] : lines) {
            const QString k = QString::fromLatin1(key);
            // The self-closing form for an empty value matches what SaveLayerConfig writes after a
            // string is cleared.
            s += value.isEmpty() ? QStringLiteral("<%1/>\r\n").arg(k)
                                 : QStringLiteral("<%1>%2</%1>\r\n").arg(k, value);
        }
    };
    add(text);
    s += QStringLiteral("</Text>\r\n<Image>\r\n");
    add(image);
    s += QStringLiteral("</Image>\r\n</WatermarkConf>\r\n");
    // UTF-8 bytes, matching the encoding named in the declaration.
    return s.toUtf8();
}

// Takes the list by value, so the caller's list is unchanged. Keys are compared by content, and a
// key that is not present is simply ignored.
Lines without(Lines lines, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        std::erase_if(lines, [key](const auto& l) { return std::strcmp(l.first, key) == 0; });
    }
    return lines;
}

// Replaces the value in place, so the line keeps its position. A key that is not present adds
// nothing.
Lines with(Lines lines, const char* key, const QString& value)
{
    for (auto& l : lines) {
        if (std::strcmp(l.first, key) == 0) {
            l.second = value;
        }
    }
    return lines;
}

// The settings a default file should load into. The tests rely on every field not set here
// matching the zeros in the default file.
LayerSettings expectedDefaults()
{
    LayerSettings s;
    s.textContent = QStringLiteral("Sample watermark @2023");
    // The tests expect this font to equal the record in defaultFontText, with face Tahoma and
    // lfHeight -30.
    DefaultLogFont(s.Font);
    s.FontPointSize = 20;
    s.BAutoFontSize = 0;
    s.AutoFontSizePercent = 50;
    s.Location = 4;
    s.Rotation = 30;
    s.Transparency = 255;
    s.ShadowH = 2;
    s.ShadowV = 2;
    s.ShadowAlpha = 80;
    s.ShadowColor = 8421504;
    s.BFillText = 1;
    s.TextColor = 734110;
    s.EdgeColor = 32896;
    s.EdgeLineThickness = 1;
    s.EdgeAlpha = 255;
    s.TDTextColor = 8421504;
    s.TDTextOffset = 6;
    s.TDTextPos = 3;
    s.GradientBeginColor = 16776960;
    s.GradientEndColor = 255;
    s.ScaleTextWT = 1;
    s.ImgSizePercent = 100;
    s.ImageLocation = 4;
    s.ImageTransparency = 100;
    s.ScaleImgWT = 1;
    return s;
}

// Each test gets its own temporary folder, which is removed when the fixture is destroyed.
class LayerFiles : public ::testing::Test
{
protected:
    QString folder() const { return m_dir.path(); }
    QString file(const QString& name = kLayer) const
    {
        return m_dir.filePath(name + QStringLiteral(".xml"));
    }

    // A failed ASSERT here returns only from this helper. The test goes on, and its later checks
    // fail instead.
    void writeLayer(const QByteArray& bytes, const QString& name = kLayer) const
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // An empty array for a missing file makes byte comparisons fail rather than throw. Checks for
    // existence use QFile::exists.
    QByteArray readLayer(const QString& name = kLayer) const
    {
        QFile f(file(name));
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        return f.readAll();
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(LayerFiles, NewLayerFileIsExactlyTheDefaultText)
{
    LayerSettings editor = LayerSettings::editorStart();
    editor.Font.setFaceName(QStringLiteral("Kept Face"));
    editor.Font.lfHeight = -99;
    editor.Rotation = 123;
    // The generated bytes must be the default text even though the editor's font and rotation
    // differ, so the values passed in are not written.
    ASSERT_TRUE(GenerateLayerConfXML(folder(), kLayer, editor));

    EXPECT_EQ(readLayer(), layerFile(defaultTextLines(), defaultImageLines()));
    // The editor's copy takes every default but keeps its font.
    LayerSettings expected = expectedDefaults();
    expected.Font = editor.Font;
    EXPECT_EQ(editor, expected);
    EXPECT_EQ(editor.Font.faceName(), QStringLiteral("Kept Face"));
}

TEST_F(LayerFiles, NewLayerReadsBackAsTheDefaults)
{
    LayerSettings editor = LayerSettings::editorStart();
    ASSERT_TRUE(GenerateLayerConfXML(folder(), kLayer, editor));

    // Starts from editorStart, so the font must come from the file for the comparison to hold.
    LayerSettings read = LayerSettings::editorStart();
    LoadLayerConf(folder(), kLayer, read);
    EXPECT_EQ(read, expectedDefaults());
    EXPECT_EQ(read.Font.faceName(), QStringLiteral("Tahoma"));
    EXPECT_EQ(read.Font.lfHeight, -30);

    // Starts from a default-constructed LayerSettings, unlike the editor's copy above.
    LayerSettings renderer;
    LoadLayerConf00(folder(), kLayer, renderer);
    LayerSettings expected = expectedDefaults();
    expected.AutoFontSizePercent = 0; // never read, so still the start value
    EXPECT_EQ(renderer, expected);
}

TEST_F(LayerFiles, MissingKeysKeepPreviousValuesExceptTheThreeFallbacks)
{
    writeLayer(layerFile(without(defaultTextLines(), {"ScaleTextWT", "Rotation"}),
                         without(defaultImageLines(), {"ImgSizePercent", "ScaleImgWT"})));
    LayerSettings s;
    s.Rotation = 77;
    s.ScaleTextWT = 5;
    s.ImgSizePercent = 5;
    s.ScaleImgWT = 5;
    // Only the three fallbacks change: ScaleTextWT becomes 1, ImgSizePercent becomes 100 and
    // ScaleImgWT becomes 0. The missing Rotation keeps 77.
    LoadLayerConf00(folder(), kLayer, s);
    EXPECT_EQ(s.Rotation, 77);
    EXPECT_EQ(s.ScaleTextWT, 1);
    EXPECT_EQ(s.ImgSizePercent, 100);
    EXPECT_EQ(s.ScaleImgWT, 0);
    EXPECT_EQ(s.TextColor, 734110u); // the rest is read as usual
}

TEST_F(LayerFiles, AutoFontSizeKeysAreNeverRead)
{
    writeLayer(layerFile(with(with(defaultTextLines(), "BAutoFontSize", QStringLiteral("1")),
                              "AutoFontSizePercent", QStringLiteral("77")),
                         defaultImageLines()));
    LayerSettings s = LayerSettings::editorStart();
    s.BAutoFontSize = 0;
    LoadLayerConf(folder(), kLayer, s);
    EXPECT_EQ(s.BAutoFontSize, 0);
    // The file says 1 and 77, yet both fields keep the values they had before the load.
    EXPECT_EQ(s.AutoFontSizePercent, 50);
}

TEST_F(LayerFiles, KeysAreFoundOnlyForwardFromThePreviousOne)
{
    Lines text = with(with(defaultTextLines(), "Location", QStringLiteral("7")), "OffsetH",
                      QStringLiteral("55"));
    text = with(text, "OffsetV", QStringLiteral("9"));
    const auto location = std::find_if(text.begin(), text.end(), [](const auto& l) {
        return std::strcmp(l.first, "Location") == 0;
    });
    // The reader searches for each key after the previous key it found. OffsetH now sits before
    // Location, so it is never reached and keeps -3, while OffsetV, which comes after both, is
    // still read as 9.
    std::iter_swap(location, location + 1); // OffsetH now stands before Location
    writeLayer(layerFile(text, defaultImageLines()));

    LayerSettings s;
    s.OffsetH = -3;
    LoadLayerConf(folder(), kLayer, s);
    EXPECT_EQ(s.Location, 7);
    EXPECT_EQ(s.OffsetH, -3);
    EXPECT_EQ(s.OffsetV, 9);
}

TEST_F(LayerFiles, EmptyTextBecomesASpaceForTheRendererOnly)
{
    // An empty textContent is written as "<textContent/>".
    writeLayer(layerFile(with(defaultTextLines(), "textContent", QString()), defaultImageLines()));
    LayerSettings editor = LayerSettings::editorStart();
    editor.textContent = QStringLiteral("previous");
    LoadLayerConf(folder(), kLayer, editor);
    EXPECT_EQ(editor.textContent, QString());

    LayerSettings renderer;
    renderer.textContent = QStringLiteral("previous");
    LoadLayerConf00(folder(), kLayer, renderer);
    EXPECT_EQ(renderer.textContent, QStringLiteral(" "));
}

TEST_F(LayerFiles, ValuesParseLikeTheCConversions)
{
    struct Case
    {
        const char* key;
        const char* text;
        std::int64_t expected;
    };
    // Traced cases: leading blanks are skipped and parsing stops at the first non-digit; "- 5"
    // gives 0; Rotation clamps to the int range. TextColor wraps "-1" to all bits set and caps
    // large values at 0xFFFFFFFF, while "0x10" stops at the x and gives 0. TDTextColor keeps "-1"
    // as all bits set but caps 4294967295 at 0x7FFFFFFF.
    const Case cases[] = {
        {"Rotation", " \t12abc", 12},
        {"Rotation", "+7", 7},
        {"Rotation", "-15", -15},
        {"Rotation", "abc", 0},
        {"Rotation", "- 5", 0},
        {"Rotation", "99999999999", INT_MAX},
        {"Rotation", "-99999999999", INT_MIN},
        {"TextColor", "734110x", 734110},
        {"TextColor", "4294967295", 0xFFFFFFFF},
        {"TextColor", "4294967296", 0xFFFFFFFF},
        {"TextColor", "-1", 0xFFFFFFFF},
        {"TextColor", "0x10", 0},
        {"TDTextColor", "-1", 0xFFFFFFFF},
        {"TDTextColor", "4294967295", 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        writeLayer(layerFile(with(defaultTextLines(), c.key, QString::fromLatin1(c.text)),
                             defaultImageLines()));
        LayerSettings s;
        // A nonzero start shows that "abc" and "- 5" really store 0 rather than leaving the field
        // untouched.
        s.Rotation = 1234;
        LoadLayerConf(folder(), kLayer, s);
        // Widening to int64 lets the signed and unsigned fields share one expected column.
        const std::int64_t got = std::strcmp(c.key, "Rotation") == 0 ? s.Rotation
                                 : std::strcmp(c.key, "TextColor") == 0
                                     ? std::int64_t(s.TextColor)
                                     : std::int64_t(s.TDTextColor);
        EXPECT_EQ(got, c.expected) << c.key << " = " << c.text;
    }
}

TEST(FontText, ReadFromStringTable)
{
    struct Case
    {
        const char* text;
        int maxCount;
        std::vector<int> stored;
    };
    // Each number's base follows its prefix, so "0x1E" gives 30 and "010" gives 8, and the low
    // byte is stored: 256 gives 0, while -1 and 511 give 255. Reading stops at an empty field, at
    // a separator other than a comma, or after "08" and "0x" stop early. Text that does not start
    // with a number stores nothing.
    const Case cases[] = {
        {"0x1E", 92, {30}},
        {"010", 92, {8}},
        {"1,2,3", 92, {1, 2, 3}},
        {" 1 , 2\t,3 ", 92, {1, 2, 3}},
        {"256,-1,511", 92, {0, 255, 255}},
        {"1,2,", 92, {1, 2}},
        {"1,,2", 92, {1}},
        {"1;2", 92, {1}},
        {"7 8", 92, {7}},
        {"08,1", 92, {0}},
        {"0x,1", 92, {0}},
        {"0XfF,0", 92, {255, 0}},
        {"99999999999", 92, {255}},
        {"x,1", 92, {}},
        {"", 92, {}},
        {"1,2,3,4", 2, {1, 2}},
    };
    for (const Case& c : cases) {
        // The 0xAA fill shows that bytes past the returned count are left untouched.
        std::array<std::uint8_t, 8> bytes;
        bytes.fill(0xAA);
        // maxCount is capped at 8 so the call stays within the array.
        const int n = Mem_ReadFromString(bytes.data(), c.maxCount > 8 ? 8 : c.maxCount, c.text);
        ASSERT_EQ(n, int(c.stored.size())) << c.text;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const int expected = i < c.stored.size() ? c.stored[i] : 0xAA;
            EXPECT_EQ(bytes[i], expected) << c.text << " byte " << i;
        }
    }
}

TEST(FontText, AtMost92NumbersAndRoundTrip)
{
    // A fixed seed keeps the random record the same on every run.
    std::mt19937 rng(5);
    std::array<std::uint8_t, LogFont::kSize> bytes{};
    for (auto& b : bytes) {
        b = std::uint8_t(rng());
    }
    char text[2048];
    const int len = Mem_ConvertToString(text, int(sizeof text), bytes.data(), LogFont::kSize);
    // The returned length excludes the terminator.
    EXPECT_EQ(len, int(std::strlen(text)));

    // A longer text than the record: the bytes behind it stay untouched.
    std::array<std::uint8_t, LogFont::kSize + 1> back{};
    // This guard byte sits just past the record. It must survive the extra ",1,2,3", which shows
    // that reading stops after kSize numbers.
    back.back() = 0x5A;
    const std::string longer = std::string(text) + ",1,2,3";
    EXPECT_EQ(Mem_ReadFromString(back.data(), LogFont::kSize, longer.c_str()), LogFont::kSize);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
    EXPECT_EQ(back.back(), 0x5A);
}

TEST(FontText, ConvertToStringStopsBeforeTheCapacity)
{
    const std::uint8_t bytes[] = {255, 7, 255, 255};
    struct Case
    {
        int capacity;
        const char* expected;
    };
    // Whole numbers are dropped rather than cut. With capacity 14, the full 13-character text and
    // its terminator would fit, yet only "255,7,255" is expected, and capacity 5 gives an empty
    // text.
    const Case cases[] = {
        {64, "255,7,255,255"}, {14, "255,7,255"}, {9, "255,7"}, {7, "255"}, {5, ""}, {1, ""}};
    for (const Case& c : cases) {
        char buffer[80];
        std::memset(buffer, 'Z', sizeof buffer);
        const int n = Mem_ConvertToString(buffer, c.capacity, bytes, 4);
        EXPECT_STREQ(buffer, c.expected) << c.capacity;
        EXPECT_EQ(n, int(std::strlen(c.expected)));
        // The byte at index capacity must stay 'Z', so the terminator is always written inside the
        // capacity.
        EXPECT_EQ(buffer[c.capacity], 'Z') << "wrote past the capacity " << c.capacity;
    }
    char untouched = 'Z';
    // Capacity 0 writes nothing, not even a terminator.
    EXPECT_EQ(Mem_ConvertToString(&untouched, 0, bytes, 4), 0);
    EXPECT_EQ(untouched, 'Z');
}

TEST_F(LayerFiles, ShortFontTextChangesOnlyLeadingBytes)
{
    writeLayer(layerFile(with(defaultTextLines(), "Font", QStringLiteral("0x1E,010")),
                         defaultImageLines()));
    LayerSettings s;
    DefaultLogFont(s.Font);
    // Only the two numbers given are read, so byte 0 becomes 30 and byte 1 becomes 8. The rest of
    // the default record, including the face name, stays.
    LoadLayerConf(folder(), kLayer, s);
    LogFont expected;
    DefaultLogFont(expected);
    expected.lfHeight = (-30 & ~0xFFFF) | 30 | (8 << 8); // bytes 0 and 1 replaced
    EXPECT_EQ(s.Font, expected);
    EXPECT_EQ(s.Font.faceName(), QStringLiteral("Tahoma"));
}

TEST_F(LayerFiles, SaveRoundTripsTheEditorsCopy)
{
    LayerSettings editor = LayerSettings::editorStart();
    ASSERT_TRUE(GenerateLayerConfXML(folder(), kLayer, editor));
    // GenerateLayerConfXML leaves the editor's font as it was passed. Resetting the font here
    // makes the copy match the font in the file, so the unchanged save below writes the same
    // bytes.
    DefaultLogFont(editor.Font);
    const QByteArray generated = readLayer();

    // Saving unchanged values changes no byte.
    ASSERT_TRUE(SaveLayerConfig(folder(), kLayer, editor));
    EXPECT_EQ(readLayer(), generated);

    // Markup characters, quotes and non-ASCII text must survive a save and a load, which requires
    // the save to escape them.
    editor.textContent = QStringLiteral("a <b> & \"c\" 水印");
    editor.Font.setFaceName(QStringLiteral("DejaVu Sans"));
    editor.Font.lfHeight = -48;
    editor.Font.lfItalic = 1;
    editor.Rotation = -45;
    editor.TextColor = 0x00FF8040;
    editor.TDTextColor = 0x00123456;
    editor.ImagePathName = QStringLiteral("/tmp/logo & co.png");
    editor.ImgSizePercent = 250;
    editor.ScaleImgWT = 0;
    ASSERT_TRUE(SaveLayerConfig(folder(), kLayer, editor));

    LayerSettings back = LayerSettings::editorStart();
    LoadLayerConf(folder(), kLayer, back);
    EXPECT_EQ(back, editor);

    // Emptying a string gives the empty-element form again.
    editor.ImagePathName.clear();
    ASSERT_TRUE(SaveLayerConfig(folder(), kLayer, editor));
    EXPECT_TRUE(readLayer().contains("\r\n<ImagePathName/>\r\n"));
}

// The editor saves on every change: a save that did not reach the disk must
// say so, and leave the file as it was.
TEST_F(LayerFiles, ASaveThatCannotBeWrittenIsReported)
{
    LayerSettings editor = LayerSettings::editorStart();
    ASSERT_TRUE(GenerateLayerConfXML(folder(), kLayer, editor));
    const QByteArray before = readLayer();
    editor.Rotation = 45;
    {
        // Any write past 256 bytes now fails. The layer file is larger than that, so the save
        // cannot complete.
        FileSizeLimit limit(256);
        const ikm::Result<> saved = SaveLayerConfig(folder(), kLayer, editor);
        ASSERT_FALSE(saved);
        // The failure reason must name the layer file's path.
        EXPECT_TRUE(saved.reason().contains(file(kLayer))) << qPrintable(saved.reason());
        EXPECT_FALSE(GenerateLayerConfXML(folder(), kLayer, editor));
    }
    // After the limit is lifted, the file still holds the earlier bytes, so the failed save
    // neither truncated it nor partly wrote it.
    EXPECT_EQ(readLayer(), before);
}

TEST_F(LayerFiles, SaveAddsOnlyTheNewerKeysInTheirPlace)
{
    const auto missing = {"BAutoFontSize", "AutoFontSizePercent", "Rotation", "ScaleTextWT"};
    const auto missingImage = {"ImgSizePercent", "ImageWidth", "ImageHeight", "ScaleImgWT",
                               "ImageRotation"};
    writeLayer(layerFile(without(defaultTextLines(), missing),
                         without(defaultImageLines(), missingImage)));

    LayerSettings editor = expectedDefaults();
    editor.ImageWidth = 0;
    editor.ScaleTextWT = 0;
    // Of the nine missing keys, the save inserts seven at their default positions with the
    // editor's values, such as ScaleTextWT as 0. Rotation and ImageRotation are not among the keys
    // it adds.
    ASSERT_TRUE(SaveLayerConfig(folder(), kLayer, editor));

    // Keys that are not among the added ones stay missing.
    EXPECT_EQ(readLayer(), layerFile(with(without(defaultTextLines(), {"Rotation"}), "ScaleTextWT",
                                          QStringLiteral("0")),
                                     without(defaultImageLines(), {"ImageRotation"})));
}

TEST_F(LayerFiles, FilesThatCannotBeUsedAreLeftAlone)
{
    LayerSettings s = expectedDefaults();
    s.Rotation = 9;
    const LayerSettings before = s;

    // A missing file leaves the settings exactly as they were.
    LoadLayerConf00(folder(), QStringLiteral("missing"), s);
    EXPECT_EQ(s, before);

    writeLayer("<?xml version=\"1.0\"?>\r\n<Other><Text><Rotation>1</Rotation></Text></Other>\r\n",
               QStringLiteral("other"));
    // A file whose root is not WatermarkConf is ignored, so Rotation stays 9 rather than becoming
    // 1.
    LoadLayerConf(folder(), QStringLiteral("other"), s);
    EXPECT_EQ(s, before);
    // Saving to such a file reports success but leaves its bytes unchanged.
    EXPECT_TRUE(SaveLayerConfig(folder(), QStringLiteral("other"), s)); // saved unchanged
    EXPECT_EQ(readLayer(QStringLiteral("other")),
              "<?xml version=\"1.0\"?>\r\n<Other><Text><Rotation>1</Rotation></Text></Other>\r\n");

    // Saving never creates a layer file, and says so.
    EXPECT_FALSE(SaveLayerConfig(folder(), QStringLiteral("missing"), s));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("missing"))));
}

TEST_F(LayerFiles, UnsafeLayerNamesTouchNoFile)
{
    ASSERT_TRUE(QDir(folder()).mkdir(QStringLiteral("sub")));
    const QString sub = folder() + QStringLiteral("/sub");
    LayerSettings editor = LayerSettings::editorStart();
    // "outside" sits in the parent of sub, so "../outside" would reach a real file with Rotation
    // 30 if the name were accepted.
    ASSERT_TRUE(GenerateLayerConfXML(folder(), QStringLiteral("outside"), editor));

    for (const QString& name :
         {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../outside"),
          QStringLiteral("a\\b"), QStringLiteral("a/b")}) {
        // Rejected names are the empty one, "." and "..", and any name containing a slash or a
        // backslash.
        EXPECT_FALSE(isSafeEntryName(name)) << qPrintable(name);
        LayerSettings s;
        LoadLayerConf00(sub, name, s);
        EXPECT_EQ(s.Rotation, 0) << qPrintable(name);
        EXPECT_FALSE(GenerateLayerConfXML(sub, name, s)) << qPrintable(name);
        EXPECT_FALSE(SaveLayerConfig(sub, name, s)) << qPrintable(name);
        EXPECT_EQ(s.Rotation, 0) << qPrintable(name);
    }
    EXPECT_TRUE(QDir(sub).isEmpty());
    EXPECT_TRUE(isSafeEntryName(QStringLiteral("Demo 1_Layer 1")));
    // Only the exact dot names are rejected, not names that merely start with dots.
    EXPECT_TRUE(isSafeEntryName(QStringLiteral("..x")));
}

TEST_F(LayerFiles, TemplateLayerNamesInOrderWithoutUnsafeOnes)
{
    writeLayer("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n"
               "<layer>Demo 1_Layer 1</layer>\r\n<layer>../../etc/x</layer>\r\n<layer/>\r\n"
               "<other>no</other>\r\n<layer>Top &amp; more</layer>\r\n</Layers>\r\n",
               QStringLiteral("Demo 1"));
    bool ok = false;
    // Names come from the layer elements in file order. The empty element and the name with a path
    // are skipped, the other element is ignored, and "&amp;" is decoded.
    EXPECT_EQ(readTemplateLayerNames(folder(), QStringLiteral("Demo 1"), &ok),
              QStringList({QStringLiteral("Demo 1_Layer 1"), QStringLiteral("Top & more")}));
    EXPECT_TRUE(ok);

    writeLayer("<?xml version=\"1.0\"?>\r\n<NotLayers/>\r\n", QStringLiteral("bad"));
    for (const QString& name :
         {QStringLiteral("bad"), QStringLiteral("missing"), QStringLiteral("../Demo 1")}) {
        // ok is set to true first, so the check proves that the call sets it to false for a wrong
        // root, a missing file or a rejected template name.
        ok = true;
        EXPECT_TRUE(readTemplateLayerNames(folder(), name, &ok).isEmpty());
        EXPECT_FALSE(ok) << qPrintable(name);
    }
    // The ok argument is optional, and a failure without it still returns an empty list.
    EXPECT_TRUE(readTemplateLayerNames(folder(), QStringLiteral("missing")).isEmpty());
}
