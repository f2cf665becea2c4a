/*
 * Tests the PDF watermark engine from start to end: fixture PDFs are written with writeFixturePdf,
 * watermarked through watermarkDocument or DoPDFWatermark, saved, rasterised, and then measured
 * pixel by pixel. demoLayer is the base layer, and plainLayer derives from it as an upright
 * unpainted reference. Most effect and placement checks compare a changed layer's ink bounds,
 * colours or darkest gray against the plain text drawn filled at the same spot. Parameterised
 * suites cover text effects and image anchoring. The DoPdfWatermark fixture builds fresh template,
 * temp and output folders for each test, then checks output naming, that the source is left
 * untouched, template fallbacks and cleanup after failure.
 */
#include "engine/PdfWatermark.h"

#include "PdfFixtures.h"
#include "config/LayerFiles.h"
#include "engine/ImageLayer.h"
#include "pdf/PdfCanvas.h"
#include "render/FontResolver.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace ikm;
using namespace ikm::engine;
using namespace ikm::pdf;
using namespace ikm::test;
using config::LayerSettings;

namespace {

// The layout is 0x00BBGGRR, so red is in the low byte and blue is in the third byte.
constexpr std::uint32_t kRed = 0x0000FF; // COLORREF
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlue = 0xFF0000;
constexpr std::uint32_t kBlack = 0;

// The layer of the demonstration template.
LayerSettings demoLayer()
{
    // Image tests and plainLayer start from these values and override only what they exercise, so
    // changing a field here shifts their expected pixels.
    LayerSettings s;
    s.textContent = QStringLiteral("Sample watermark @2023");
    config::DefaultLogFont(s.Font);
    s.Location = config::CenterCenter;
    s.Rotation = 30;
    s.Transparency = 255;
    s.BFillText = 1;
    s.TextColor = 734110;
    s.EdgeLineThickness = 1;
    s.ImgSizePercent = 100;
    s.ImageLocation = config::CenterCenter;
    s.ImageTransparency = 100;
    return s;
}

// Upright black "HH" at 36 points, top-left corner at (100, 100), no paint.
LayerSettings plainLayer()
{
    LayerSettings s = demoLayer();
    s.textContent = QStringLiteral("HH");
    // A negative height is a character height in device units; at 96 dpi, 48 units give 48 * 72 /
    // 96 = 36 points.
    s.Font.lfHeight = -48;
    s.Location = config::TopLeft;
    s.OffsetH = 100;
    s.OffsetV = 100;
    s.Rotation = 0;
    // With fill off, the plain layer draws nothing by itself, so any ink in an effect test comes
    // from the effect under test.
    s.BFillText = 0;
    s.TextColor = kBlack;
    return s;
}

FixturePage page(double w, double h, int rotate = 0)
{
    // The media box starts at the origin; tests that need cropped or offset boxes change the
    // returned page afterwards.
    FixturePage p;
    p.mediaBox = QRectF(0, 0, w, h);
    p.rotate = rotate;
    return p;
}

// Watermarks a fixture with `layers` through watermarkDocument and returns
// the rasterised pages.
std::vector<QImage> watermarked(const std::vector<FixturePage>& pages,
                                const std::vector<LayerSettings>& layers,
                                const config::JobContext& ctx = {})
{
    // The temporary folder and both PDFs are deleted when this function returns, which is after
    // rasterize has already read the output into memory.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    writeFixturePdf(in, pages);
    PdfDocument doc;
    // Each failing stage records a test failure and returns an empty vector, so callers' size or
    // null assertions stop the test instead of indexing missing pages.
    if (auto opened = doc.open(in); !opened) {
        ADD_FAILURE() << opened.reason().toStdString();
        return {};
    }
    if (auto drawn = watermarkDocument(doc, layers, ctx); !drawn) {
        ADD_FAILURE() << drawn.reason().toStdString();
        return {};
    }
    if (auto saved = doc.save(out); !saved) {
        ADD_FAILURE() << saved.reason().toStdString();
        return {};
    }
    return rasterize(out);
}

// The default page is 400 x 300, and ImageCase expectations are in that page's pixel coordinates.
QImage watermarkedPage(const LayerSettings& layer, const FixturePage& p = page(400, 300))
{
    const auto images = watermarked({p}, {layer});
    // A null image stands for any failure inside watermarked; callers assert against it before
    // measuring.
    return images.empty() ? QImage() : images.front();
}

// Returns 255 for a blank white page. Black drawn at alpha 128 over white measures about 127,
// which is how the opacity checks read alpha back.
int darkestGray(const QImage& img)
{
    int darkest = 255;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            darkest = std::min(darkest, qGray(img.pixel(x, y)));
        }
    }
    return darkest;
}

// Stops at the first pixel that near accepts within tolerance; false means the colour is absent
// from the whole page.
bool hasPixelNear(const QImage& img, QColor color, int tolerance = 30)
{
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (near(img.pixel(x, y), color, tolerance)) {
                return true;
            }
        }
    }
    return false;
}

TEST(PdfWatermark, FontPointSizeFromHeight)
{
    // The size is |height| * 72 / dpi, rounded: 30 * 72 / 96 = 22.5 becomes 23, and 30 * 72 / 144
    // = 15. A positive height yields a negative size of magnitude 22, so the half is not rounded
    // symmetrically about zero. Zero stays zero.
    EXPECT_EQ(pdfFontPointSize(-30, 96), 23);
    EXPECT_EQ(pdfFontPointSize(-30, 144), 15);
    EXPECT_EQ(pdfFontPointSize(30, 96), -22);
    EXPECT_EQ(pdfFontPointSize(0, 96), 0);
}

TEST(PdfWatermark, PageSelectionCodes)
{
    using V = std::vector<int>;
    // Indices are zero-based. Code 0 takes every page, 1 takes the first, third and so on, and 2
    // takes the second, fourth and so on, so one page under code 2 selects nothing.
    EXPECT_EQ(selectedPages(0, 5), (V{0, 1, 2, 3, 4}));
    EXPECT_EQ(selectedPages(1, 5), (V{0, 2, 4}));
    EXPECT_EQ(selectedPages(2, 5), (V{1, 3}));
    EXPECT_EQ(selectedPages(2, 1), V{});
    // Both code 3 cases fit a step of 32000 from page 0: five pages give only page 0, and 64001
    // pages give 0, 32000 and 64000.
    EXPECT_EQ(selectedPages(3, 5), V{0});
    EXPECT_EQ(selectedPages(3, 64001), (V{0, 32000, 64000}));
    // An unknown negative code falls back to every page.
    EXPECT_EQ(selectedPages(-4, 3), (V{0, 1, 2}));

    // Drawn only where selected, and every page still in the output.
    LayerSettings layer = plainLayer();
    // Fill is turned on so that every selected page gets visible ink.
    layer.BFillText = 1;
    const std::vector<FixturePage> pages(5, page(200, 200));
    for (int code : {1, 2, 3}) {
        config::JobContext ctx;
        // OutputFormat carries the page-selection code into watermarkDocument.
        ctx.prefs.OutputFormat = code;
        const auto images = watermarked(pages, {layer}, ctx);
        ASSERT_EQ(images.size(), 5u);
        const V selected = selectedPages(code, 5);
        for (int i = 0; i < 5; ++i) {
            // Null ink bounds mean the page stayed blank. Every page must still be present, or the
            // size assertion above fails.
            const bool inked = !inkBounds(images[size_t(i)]).isNull();
            const bool wanted = std::find(selected.begin(), selected.end(), i) != selected.end();
            EXPECT_EQ(inked, wanted) << "code " << code << " page " << i;
        }
    }
}

// The demonstration layer: its colour, turned 30 degrees counter-clockwise
// about the top-left corner of its centred box.
TEST(PdfWatermark, DemoLayerColourPlaceAndAngle)
{
    const LayerSettings layer = demoLayer();
    const QImage img = watermarkedPage(layer, page(595, 842));
    ASSERT_FALSE(img.isNull());

    // Gathers the centroid and second moments of the pixels matching the watermark colour. The
    // covariance's principal axis then gives the text's angle as 0.5 * atan2(2 vxy, vxx - vyy).
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (near(img.pixel(x, y), QColor(158, 51, 11), 20)) {
                n += 1;
                sx += x;
                sy += y;
                sxx += double(x) * x;
                syy += double(y) * y;
                sxy += double(x) * y;
            }
        }
    }
    // Needs enough matching pixels for the moments to describe the text line, not a few stray
    // antialiased pixels.
    ASSERT_GT(n, 300);
    const double cx = sx / n, cy = sy / n;
    const double vxx = sxx / n - cx * cx, vyy = syy / n - cy * cy, vxy = sxy / n - cx * cy;
    // y grows downwards: a counter-clockwise turn has a negative slope.
    const double seenAngle = -0.5 * std::atan2(2 * vxy, vxx - vyy) * 180 / M_PI;
    EXPECT_NEAR(seenAngle, 30, 2);

    // The expected box is measured with the renderer's own font helpers at 23 points, so the
    // centre check follows any change in font metrics.
    const auto font = render::makeTextFont(render::resolveFontFamily(layer.Font.faceName()), 23);
    const QSizeF box = render::measureText(font, layer.textContent);
    // P is the top-left corner of the unrotated box centred on the 595 x 842 page; the rotation
    // pivots about this point.
    const QPointF P(595 * 0.5 - box.width() * 0.5, 842 * 0.5 - box.height() * 0.5);
    const double a = 30 * M_PI / 180;
    const QPointF half(box.width() / 2, box.height() / 2);
    // In y-down coordinates, a counter-clockwise turn maps the half-diagonal (hx, hy) to (hx cos a
    // + hy sin a, -hx sin a + hy cos a). For half (100, 10) at 30 degrees, this gives (91.6,
    // -41.3), so the ink centre rises above P's row.
    const QPointF centre = P + QPointF(half.x() * std::cos(a) + half.y() * std::sin(a),
                                       -half.x() * std::sin(a) + half.y() * std::cos(a));
    // A 6-pixel tolerance absorbs rasteriser rounding and the colour-match tolerance at glyph
    // edges.
    EXPECT_NEAR(cx, centre.x(), 6);
    EXPECT_NEAR(cy, centre.y(), 6);
}

// Each case mutates a copy of plainLayer, and its check compares the rasterised result with the
// plain reference rectangle.
struct EffectCase
{
    const char* name;
    std::function<void(LayerSettings&)> setup;
    // `plain` is the ink of the same text filled black at the same place.
    std::function<void(const QImage&, const QRect& plain)> check;
};

// Lets GoogleTest print the case name instead of the raw bytes of the struct.
void PrintTo(const EffectCase& c, std::ostream* os)
{
    *os << c.name;
}

class Effects : public ::testing::TestWithParam<EffectCase>
{
};

TEST_P(Effects, PaintWhereAndHowTheLayerSays)
{
    // This reference is the same text filled black at the same place, which gives the baseline ink
    // rectangle for every effect case.
    LayerSettings reference = plainLayer();
    reference.BFillText = 1;
    const QRect plain = inkBounds(watermarkedPage(reference));
    ASSERT_FALSE(plain.isNull());

    // The tested layer starts unfilled, so any ink comes from the effect unless setup turns fill
    // on itself.
    LayerSettings layer = plainLayer();
    GetParam().setup(layer);
    const QImage img = watermarkedPage(layer);
    ASSERT_FALSE(img.isNull());
    GetParam().check(img, plain);
}

// QRect right and bottom are inclusive, so every edge is compared on the same footing.
void expectRect(const QRect& actual, const QRect& expected, int tolerance = 1)
{
    EXPECT_NEAR(actual.left(), expected.left(), tolerance);
    EXPECT_NEAR(actual.top(), expected.top(), tolerance);
    EXPECT_NEAR(actual.right(), expected.right(), tolerance);
    EXPECT_NEAR(actual.bottom(), expected.bottom(), tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Layer, Effects,
    ::testing::Values(EffectCase{"outline",
                                 [](LayerSettings& s) {
                                     // A 3-unit edge extends about 1.5 pixels past the glyphs on
                                     // each side, hence a rectangle grown by 2 with a tolerance of
                                     // 1.
                                     s.BDrawEdge = 1;
                                     s.EdgeColor = kBlue;
                                     s.EdgeAlpha = 255;
                                     s.EdgeLineThickness = 3;
                                 },
                                 [](const QImage& img, const QRect& plain) {
                                     expectRect(inkBounds(img), plain.adjusted(-2, -2, 2, 2), 1);
                                     EXPECT_TRUE(hasPixelNear(img, Qt::blue, 10));
                                 }},
                      EffectCase{"extrusionDownRight",
                                 [](LayerSettings& s) {
                                     // Position 3 is down-right. With the face unfilled, only the
                                     // stacked copies ink the page; their union starts 2 pixels
                                     // right and down of the plain text and ends 7 pixels beyond
                                     // it.
                                     s.B3DText = 1;
                                     s.TDTextColor = kGreen;
                                     s.TDTextOffset = 6;
                                     s.TDTextPos = 3;
                                 },
                                 [](const QImage& img, const QRect& plain) {
                                     expectRect(inkBounds(img), plain.adjusted(2, 2, 7, 7));
                                     EXPECT_TRUE(hasPixelNear(img, Qt::green, 10));
                                 }},
                      EffectCase{"extrusionUpLeft",
                                 [](LayerSettings& s) {
                                     s.B3DText = 1;
                                     s.TDTextOffset = 3;
                                     // Position 0 is up-left. Three copies move the union between
                                     // 4 and 2 pixels up-left of the plain text.
                                     s.TDTextPos = 0;
                                 },
                                 [](const QImage& img, const QRect& plain) {
                                     expectRect(inkBounds(img), plain.adjusted(-4, -4, -2, -2));
                                 }},
                      EffectCase{"extrusionWithoutCopiesOrDirection",
                                 [](LayerSettings& s) {
                                     s.B3DText = 1;
                                     // An offset of 0 gives no copies, and with fill off the page
                                     // must stay blank.
                                     s.TDTextOffset = 0;
                                     s.TDTextPos = 3;
                                 },
                                 [](const QImage& img, const QRect&) {
                                     EXPECT_TRUE(inkBounds(img).isNull());
                                 }},
                      EffectCase{"shadowHalfBlack",
                                 [](LayerSettings& s) {
                                     s.BAddShadow = 1;
                                     s.ShadowH = 30;
                                     s.ShadowV = 40;
                                     // An alpha of 128 leaves 255 * (1 - 128/255) ≈ 127 gray over
                                     // white, and the shadow's ink is the plain rectangle moved by
                                     // (30, 40).
                                     s.ShadowAlpha = 128;
                                 },
                                 [](const QImage& img, const QRect& plain) {
                                     expectRect(inkBounds(img), plain.translated(30, 40));
                                     EXPECT_NEAR(darkestGray(img), 127, 8);
                                 }},
                      EffectCase{"fillTransparency",
                                 [](LayerSettings& s) {
                                     s.BFillText = 1;
                                     // Transparency works as an alpha where 255 is opaque, as in
                                     // demoLayer, so 128 gives the same gray of about 127 as the
                                     // half shadow.
                                     s.Transparency = 128;
                                 },
                                 [](const QImage& img, const QRect& plain) {
                                     expectRect(inkBounds(img), plain);
                                     EXPECT_NEAR(darkestGray(img), 127, 8);
                                 }},
                      EffectCase{"gradientEnds",
                                 [](LayerSettings& s) {
                                     // Wide text, so the diagonal runs mostly left to right.
                                     s.textContent = QStringLiteral("HHHHHH");
                                     // The gradient runs from red at the start to blue at the end;
                                     // six letters make the text wide enough for the two ends to
                                     // separate by column.
                                     s.BGradientText = 1;
                                     s.GradientBeginColor = kRed;
                                     s.GradientEndColor = kBlue;
                                     s.Transparency = 255;
                                 },
                                 [](const QImage& img, const QRect&) {
                                     const QRect ink = inkBounds(img);
                                     ASSERT_FALSE(ink.isNull());
                                     // Pixels clearly red minus clearly blue in a band of columns.
                                     auto redness = [&](int x0, int x1) {
                                         int balance = 0;
                                         for (int y = ink.top(); y <= ink.bottom(); ++y) {
                                             for (int x = x0; x <= x1; ++x) {
                                                 const QRgb p = img.pixel(x, y);
                                                 // Each pixel counts +1 if red exceeds blue by more
                                                 // than 100, or -1 if blue exceeds red by more than
                                                 // 100. White and mid-gradient pixels count zero.
                                                 balance += qRed(p) - qBlue(p) > 100 ? 1 : 0;
                                                 balance -= qBlue(p) - qRed(p) > 100 ? 1 : 0;
                                             }
                                         }
                                         return balance;
                                     };
                                     // These are nine-column bands at the two horizontal ends of
                                     // the ink.
                                     EXPECT_GT(redness(ink.left(), ink.left() + 8), 20);
                                     EXPECT_LT(redness(ink.right() - 8, ink.right()), -20);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The pattern: tiles laid (w + 100) and (h + 55) apart from the page's
// origin, counted with a spacing of 10.
TEST(PdfWatermark, PatternGrid)
{
    // A single "X" at offset zero, top-left, marks where the pattern's first tile must sit: at the
    // page origin.
    LayerSettings reference = plainLayer();
    reference.textContent = QStringLiteral("X");
    reference.OffsetH = reference.OffsetV = 0;
    reference.BFillText = 1;
    const QRect tile = inkBounds(watermarkedPage(reference));
    ASSERT_FALSE(tile.isNull());

    LayerSettings layer = reference;
    layer.BFillText = 0;
    // Cover method 1 tiles the text over the page; fill is off, so only the tiles make ink.
    layer.BCoverImage = 1;
    layer.coverImgMethod = 1;
    // The anchor is moved to the centre, yet the grid is still expected to start at the origin
    // tile, so the pattern ignores Location.
    layer.Location = config::CenterCenter;
    const QImage img = watermarkedPage(layer, page(400, 300));
    ASSERT_FALSE(img.isNull());

    // 36 points matches the -48 font height at 96 dpi.
    const auto font = render::makeTextFont(render::resolveFontFamily(layer.Font.faceName()), 36);
    const QSizeF box = render::measureText(font, layer.textContent);
    // The tile count uses a spacing of 10, but placement uses 100 and 55. For a 30 x 40 box this
    // gives 6 rows and 10 columns, and the positions that fall off the page are skipped below.
    const int rows = int(300 / (box.height() + 10));
    const int columns = int(400 / (box.width() + 10));
    ASSERT_GE(rows, 2);
    ASSERT_GE(columns, 2);
    int drawn = 0;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            const QPoint t(int(std::lround(j * (box.width() + 100))),
                           int(std::lround(i * (box.height() + 55))));
            const QPoint centre = tile.center() + t;
            // Tiles whose centre lies off the page are not checked; partial tiles at the edges are
            // not required.
            if (!img.rect().contains(centre)) {
                continue;
            }
            ++drawn;
            // A 60-pixel strip starting 10 pixels right of each tile must be empty, because the
            // next tile is box width plus 100 away.
            const QRect gap = QRect(tile.right() + 10, tile.top(), 60, tile.height()).translated(t);
            EXPECT_FALSE(inkBounds(img.copy(tile.translated(t))).isNull()) << i << "," << j;
            if (const QRect visible = gap.intersected(img.rect()); !visible.isEmpty()) {
                EXPECT_TRUE(inkBounds(img.copy(visible)).isNull()) << i << "," << j;
            }
        }
    }
    // At least a 2 x 2 block of tiles must land on the page for the grid check to mean anything.
    EXPECT_GE(drawn, 4);

    layer.coverImgMethod = 2; // no such method: nothing at all
    EXPECT_TRUE(inkBounds(watermarkedPage(layer)).isNull());
}

// A red image of `size` pixels; its right half is half transparent.
QString writeImage(const QTemporaryDir& dir, QSize size, const char* format = "png")
{
    // The left half stays opaque red and the right half is red at alpha 128. Placement tests see
    // both halves as ink, while the opacity test reads them separately.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0));
    for (int y = 0; y < size.height(); ++y) {
        for (int x = size.width() / 2; x < size.width(); ++x) {
            image.setPixelColor(x, y, QColor(255, 0, 0, 128));
        }
    }
    const QString path = dir.filePath(QStringLiteral("logo.") + QLatin1String(format));
    EXPECT_TRUE(image.save(path));
    return path;
}

// location is the anchor code 0 to 8, percent is ImgSizePercent, scale goes to
// JobContext::imageScaleFactor, and rotation is ImageRotation in degrees.
struct ImageCase
{
    const char* name;
    int location;
    int percent;
    double scale;
    int rotation;
    QRect expected; // ink bounds on a 400 x 300 page, offsets (12, -8)
};

void PrintTo(const ImageCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImagePlacementOnPage : public ::testing::TestWithParam<ImageCase>
{
};

TEST_P(ImagePlacementOnPage, AnchorsSizesAndTurns)
{
    const ImageCase& c = GetParam();
    QTemporaryDir dir;
    LayerSettings layer = demoLayer();
    // A single space as text leaves the image as the only source of ink.
    layer.textContent = QStringLiteral(" ");
    layer.ImagePathName = writeImage(dir, QSize(40, 20));
    layer.ImageLocation = c.location;
    layer.ImgSizePercent = c.percent;
    // Offsets move the image 12 right and 8 up. At the top, the 20-pixel-tall image is pushed 8
    // pixels off the page, so only 12 rows remain visible.
    layer.ImageOffsetH = 12;
    layer.ImageOffsetV = -8;
    layer.ImageRotation = c.rotation;
    config::JobContext ctx;
    ctx.imageScaleFactor = c.scale;
    const auto images = watermarked({page(400, 300)}, {layer}, ctx);
    ASSERT_EQ(images.size(), 1u);
    expectRect(inkBounds(images[0]), c.expected);
}

// Box 40 x 20 points unless scaled; anchors from W x H = 400 x 300.
INSTANTIATE_TEST_SUITE_P(
    Anchors, ImagePlacementOnPage,
    ::testing::Values(ImageCase{"topLeft", 0, 100, 1, 0, QRect(12, 0, 40, 12)},
                      ImageCase{"topCenter", 1, 100, 1, 0, QRect(192, 0, 40, 12)},
                      ImageCase{"topRight", 2, 100, 1, 0, QRect(372, 0, 28, 12)},
                      ImageCase{"centerLeft", 3, 100, 1, 0, QRect(12, 132, 40, 20)},
                      ImageCase{"centerCenter", 4, 100, 1, 0, QRect(192, 132, 40, 20)},
                      ImageCase{"centerRight", 5, 100, 1, 0, QRect(372, 132, 28, 20)},
                      ImageCase{"bottomLeft", 6, 100, 1, 0, QRect(12, 272, 40, 20)},
                      ImageCase{"bottomCenter", 7, 100, 1, 0, QRect(192, 272, 40, 20)},
                      ImageCase{"bottomRight", 8, 100, 1, 0, QRect(372, 272, 28, 20)},
                      ImageCase{"unknownCode", 9, 100, 1, 0, QRect(12, 0, 40, 12)},
                      ImageCase{"halfSizeAtScale2", 4, 50, 2.0, 0, QRect(207, 140, 10, 5)},
                      ImageCase{"turned90", 4, 100, 1, 90, QRect(192, 92, 20, 40)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PdfWatermark, ImageOpacityMultipliesItsAlpha)
{
    QTemporaryDir dir;
    LayerSettings layer = demoLayer();
    layer.textContent = QStringLiteral(" ");
    layer.ImagePathName = writeImage(dir, QSize(40, 20));
    // ImageTransparency scales the image's own alpha as a percentage, with demoLayer's 100 as full
    // strength. At 50, opaque red covers half of the white (G and B about 127), and the alpha-128
    // half covers about a quarter (about 191).
    layer.ImageTransparency = 50;
    const QImage img = watermarkedPage(layer);
    ASSERT_FALSE(img.isNull());
    // Box (180, 140)-(220, 160): opaque half at half alpha, the rest at a quarter.
    EXPECT_TRUE(near(img.pixel(190, 150), QColor(255, 127, 127), 6))
        << std::hex << img.pixel(190, 150);
    EXPECT_TRUE(near(img.pixel(210, 150), QColor(255, 191, 191), 6))
        << std::hex << img.pixel(210, 150);
}

TEST(PdfWatermark, UnreadableImageSkipsOnlyTheImage)
{
    QTemporaryDir dir;
    // Both a file with non-image bytes and a missing path must be skipped without failing the
    // watermark.
    const QString junk = dir.filePath(QStringLiteral("junk.png"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image");
    f.close();
    for (const QString& path : {junk, dir.filePath(QStringLiteral("missing.png"))}) {
        LayerSettings layer = plainLayer();
        layer.BFillText = 1;
        layer.ImagePathName = path;
        const QImage img = watermarkedPage(layer);
        ASSERT_FALSE(img.isNull());
        EXPECT_FALSE(inkBounds(img).isNull()) << "the text part is still drawn";
        // The wide tolerance makes even faint red count, so any trace of the image would be
        // caught.
        EXPECT_FALSE(hasPixelNear(img, Qt::red, 60));
    }
}

TEST(PdfWatermark, ImageOrientationTagIsIgnored)
{
    QTemporaryDir dir;
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "JPEG"));
    }
    // An EXIF segment right after SOI whose orientation (6) asks viewers to
    // turn the picture 90 degrees clockwise.
    static const char exif[] = "\xFF\xE1\x00\x22"
                               "Exif\x00\x00"
                               "MM\x00\x2A\x00\x00\x00\x08"
                               "\x00\x01"
                               "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                               "\x00\x00\x00\x00";
    // The segment is inserted after the two-byte start-of-image marker, where an EXIF APP1 segment
    // belongs.
    jpeg.insert(2, QByteArray(exif, sizeof(exif) - 1));
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(jpeg);
    }
    QImageReader tagged(path);
    tagged.setAutoTransform(true);
    // Qt's auto-transform reader honours the tag and yields 20 x 40, which proves the fixture
    // really carries it before the engine is checked.
    ASSERT_EQ(tagged.read().size(), QSize(20, 40)) << "the fixture carries the tag";

    LayerSettings layer = demoLayer();
    layer.textContent = QStringLiteral(" ");
    layer.ImagePathName = path;
    layer.ImageLocation = config::TopLeft;
    const QImage page = watermarkedPage(layer);
    // The engine must place the stored 40 x 20 pixels unturned at the top-left corner.
    expectRect(inkBounds(page), QRect(0, 0, 40, 20));
}

// Pages shown the same size but stored turned, offset or inherited look
// exactly like the upright page once watermarked.
TEST(PdfWatermark, TurnedAndOffsetPagesLookLikeTheUprightPage)
{
    QTemporaryDir dir;
    LayerSettings layer = demoLayer();
    layer.BDrawEdge = 1;
    layer.EdgeColor = kBlue;
    layer.EdgeAlpha = 255;
    layer.BAddShadow = 1;
    layer.ShadowH = 4;
    layer.ShadowV = 4;
    layer.ShadowAlpha = 80;
    layer.ImagePathName = writeImage(dir, QSize(40, 20));
    layer.ImageLocation = config::BottomRight;
    layer.ImageRotation = 20;

    // A 700 x 800 medium cropped to 400 x 300 at (150, 100) shows the same area as the upright
    // page, so the watermark must follow the crop box rather than the media box.
    FixturePage cropped = page(700, 800);
    cropped.cropBox = QRectF(150, 100, 400, 300);
    // Shown at 400 x 300 after a quarter turn, but with its media box moved away from the origin.
    FixturePage offset = page(300, 400, 90);
    offset.mediaBox = QRectF(-50, 75, 300, 400);
    const std::vector<FixturePage> pages = {page(400, 300),
                                            page(300, 400, 90),
                                            page(400, 300, 180),
                                            page(300, 400, 270),
                                            page(300, 400, -90),
                                            page(300, 400, 450),
                                            cropped,
                                            offset};
    const auto images = watermarked(pages, {layer});
    ASSERT_EQ(images.size(), pages.size());
    const QImage& upright = images[0];
    ASSERT_FALSE(inkBounds(upright).isNull());
    for (size_t i = 1; i < images.size(); ++i) {
        ASSERT_EQ(images[i].size(), upright.size()) << "page " << i;
        int differing = 0;
        for (int y = 0; y < upright.height(); ++y) {
            for (int x = 0; x < upright.width(); ++x) {
                // The per-pixel tolerance and the limit of 40 differing pixels allow antialiasing
                // differences between turned renderings but catch any shifted or turned element.
                if (!near(images[i].pixel(x, y), upright.pixel(x, y), 60)) {
                    ++differing;
                }
            }
        }
        EXPECT_LT(differing, 40) << "page " << i;
    }
}

// ---------------------------------------------------------------------------
// Whole files through DoPDFWatermark: working copy by qpdf, template and
// layer files, output naming.

class DoPdfWatermark : public ::testing::Test
{
protected:
    // Each test gets fresh templates, tmp and out folders inside its own temporary directory, so
    // leftovers are counted per test.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("templates"));
        QDir(m_dir.path()).mkpath(QStringLiteral("tmp"));
        QDir(m_dir.path()).mkpath(QStringLiteral("out"));
        m_source = m_dir.filePath(QStringLiteral("source.pdf"));
        FixtureOptions options;
        options.version = "1.3";
        // The source is version 1.3 with three pages, the middle one turned 90 degrees.
        writeFixturePdf(m_source, {page(300, 400), page(400, 300, 90), page(300, 400)}, options);

        m_ctx.templateFolder = m_dir.filePath(QStringLiteral("templates"));
        m_ctx.templateName = QStringLiteral("Demo 1");
        m_ctx.tempFolder = m_dir.filePath(QStringLiteral("tmp"));
        m_ctx.jobTag = QStringLiteral("t1");
        // With OutputFolderOpts 1, output goes to OutputFolderPath, where the success test expects
        // out/source.pdf.
        m_ctx.prefs.OutputFolderOpts = 1;
        m_ctx.prefs.OutputFolderPath = m_dir.filePath(QStringLiteral("out"));
        LayerSettings editor;
        config::DefaultLogFont(editor.Font);
        // The layer file holds default settings plus the default font; the "Demo 1" template lists
        // it as its only layer.
        EXPECT_TRUE(config::GenerateLayerConfXML(m_ctx.templateFolder,
                                                 QStringLiteral("Demo 1_Layer 1"), editor));
        writeTemplate(QStringLiteral("Demo 1"), {QStringLiteral("Demo 1_Layer 1")});
    }

    void writeTemplate(const QString& name, const QStringList& layers)
    {
        QFile f(m_ctx.templateFolder + QLatin1Char('/') + name + QStringLiteral(".xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The template format is a Layers root with one layer element per layer file name, without
        // extension, and CRLF line ends.
        QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n");
        for (const QString& layer : layers) {
            xml += "<layer>" + layer.toUtf8() + "</layer>\r\n";
        }
        xml += "</Layers>\r\n";
        f.write(xml);
    }

    QByteArray sourceHash() const
    {
        QFile f(m_source);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        // A SHA-256 of the whole file shows whether any run modified the source.
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    QStringList leftovers(const QString& folder) const
    {
        // Hidden files are included so that temporary files left by a run are also counted.
        return QDir(m_dir.filePath(folder)).entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir m_dir;
    QString m_source;
    config::JobContext m_ctx;
};

TEST_F(DoPdfWatermark, WritesAWatermarkedCopyAndLeavesTheSourceAlone)
{
    const QByteArray before = sourceHash();
    // Zero means success; on failure, m_ctx.reason explains why.
    ASSERT_EQ(DoPDFWatermark(m_source, m_ctx), 0) << m_ctx.reason.toStdString();
    EXPECT_EQ(m_ctx.outputPath, m_dir.filePath(QStringLiteral("out/source.pdf")));
    EXPECT_EQ(sourceHash(), before);
    EXPECT_TRUE(leftovers(QStringLiteral("tmp")).isEmpty()) << "working copy deleted";
    EXPECT_EQ(leftovers(QStringLiteral("out")), QStringList{QStringLiteral("source.pdf")});

    // The source is 1.3, but the output is expected to start with a 1.4 header.
    EXPECT_EQ(fileHead(m_ctx.outputPath), QByteArray("%PDF-1.4"));
    int rc = 0;
    // qpdf's structural check must pass with exit code 0 on the saved output.
    const QString check = runQpdf({QStringLiteral("--check"), m_ctx.outputPath}, &rc);
    EXPECT_EQ(rc, 0) << check.toStdString();
    const auto images = rasterize(m_ctx.outputPath);
    ASSERT_EQ(images.size(), 3u);
    for (const QImage& img : images) {
        EXPECT_TRUE(hasPixelNear(img, QColor(158, 51, 11), 10));
    }
}

TEST_F(DoPdfWatermark, MissingTemplateOrLayerFile)
{
    // No such template: saved unwatermarked, result 0.
    m_ctx.templateName = QStringLiteral("Nothing here");
    // A missing template is not an error: the file is still written, just without a watermark.
    ASSERT_EQ(DoPDFWatermark(m_source, m_ctx), 0) << m_ctx.reason.toStdString();
    for (const QImage& img : rasterize(m_ctx.outputPath)) {
        EXPECT_TRUE(inkBounds(img).isNull());
    }

    // A missing second layer file repeats the first layer's values.
    writeTemplate(QStringLiteral("Two"),
                  {QStringLiteral("Demo 1_Layer 1"), QStringLiteral("gone")});
    m_ctx.templateName = QStringLiteral("Two");
    // Code 3 on three pages selects only page 0, so page 1 must stay blank while page 0 shows the
    // repeated first layer.
    m_ctx.prefs.OutputFormat = 3;
    ASSERT_EQ(DoPDFWatermark(m_source, m_ctx), 0) << m_ctx.reason.toStdString();
    const auto images = rasterize(m_ctx.outputPath);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_TRUE(hasPixelNear(images[0], QColor(158, 51, 11), 10));
    EXPECT_TRUE(inkBounds(images[1]).isNull());
}

// The renderer's copy of the layer settings is read while qpdf runs, and
// must still start from the caller's values and end with the last layer's.
TEST_F(DoPdfWatermark, RendererCopyStartsFromTheCallersAndEndsWithTheLastLayer)
{
    writeTemplate(QStringLiteral("Gone"), {QStringLiteral("gone")});
    m_ctx.templateName = QStringLiteral("Gone");
    m_ctx.layer.textContent = QStringLiteral("carried over");
    // With the only layer file gone, no layer is loaded and ctx.layer keeps the caller's text.
    ASSERT_EQ(DoPDFWatermark(m_source, m_ctx), 0) << m_ctx.reason.toStdString();
    EXPECT_EQ(m_ctx.layer.textContent, QStringLiteral("carried over"));

    LayerSettings expected;
    // This is loaded the same way as the engine loads it, to learn what the last layer's text
    // should be.
    config::LoadLayerConf00(m_ctx.templateFolder, QStringLiteral("Demo 1_Layer 1"), expected);
    m_ctx.templateName = QStringLiteral("Demo 1");
    ASSERT_EQ(DoPDFWatermark(m_source, m_ctx), 0) << m_ctx.reason.toStdString();
    EXPECT_EQ(m_ctx.layer.textContent, expected.textContent);
    EXPECT_NE(m_ctx.layer.textContent, QStringLiteral("carried over"));
}

TEST_F(DoPdfWatermark, FailuresLeaveNoOutputAndNoWorkingCopy)
{
    // Not a PDF: no working copy can be made or opened.
    const QString junk = m_dir.filePath(QStringLiteral("junk.pdf"));
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("plain text, no PDF");
    }
    // -1 marks a source that cannot be copied or opened; no output path may be reported.
    EXPECT_EQ(DoPDFWatermark(junk, m_ctx), -1);
    EXPECT_FALSE(m_ctx.reason.isEmpty());
    EXPECT_TRUE(m_ctx.outputPath.isEmpty());

    // The output folder is a file: nothing can be written there.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A path under a regular file cannot be created, so the save must fail.
    m_ctx.prefs.OutputFolderPath = blocker + QStringLiteral("/sub");
    EXPECT_NE(DoPDFWatermark(m_source, m_ctx), 0);
    EXPECT_FALSE(m_ctx.reason.isEmpty());

    // The output would be the source itself.
    m_ctx.prefs.OutputFolderOpts = 0;
    // With both options 0, the output path is the source itself, which must be refused without
    // touching the source.
    m_ctx.prefs.OutputFileNameOpts = 0;
    const QByteArray before = sourceHash();
    EXPECT_NE(DoPDFWatermark(m_source, m_ctx), 0);
    EXPECT_FALSE(m_ctx.reason.isEmpty());
    EXPECT_EQ(sourceHash(), before);

    EXPECT_TRUE(leftovers(QStringLiteral("tmp")).isEmpty());
    EXPECT_TRUE(leftovers(QStringLiteral("out")).isEmpty());
    // Only regular files in the top folder are counted: source, junk and blocker, with the three
    // subfolders excluded.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 3); // source, junk, blocker
}

} // namespace
