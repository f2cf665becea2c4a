// The deliberate differences between the raster drawing of a layer (preview,
// editor) and its PDF drawing, one test each; README-developer.md lists them.
// Each test draws the same layer both ways and shows the difference, so a
// change that makes one drawing follow the other fails here.
#include "PdfFixtures.h"
#include "config/LayerFiles.h"
#include "engine/PdfWatermark.h"
#include "pdf/PdfCanvas.h"
#include "render/LayerTextRenderer.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace ikm;
using namespace ikm::test;
using config::LayerSettings;

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;

// Upright "HH", top-left corner at (100, 100), no effect switched on. Its
// font height -48 is 48 pixels on the raster and 36 points in the PDF.
LayerSettings plainLayer()
{
    LayerSettings s;
    config::DefaultLogFont(s.Font);
    s.Font.lfHeight = -48;
    s.textContent = QStringLiteral("HH");
    s.Location = config::TopLeft;
    s.OffsetH = 100;
    s.OffsetV = 100;
    s.Transparency = 255;
    s.EdgeLineThickness = 1;
    return s;
}

// Pixels that are not (nearly) white.
int inkPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            count += (qRed(c) < 230 || qGreen(c) < 230 || qBlue(c) < 230) ? 1 : 0;
        }
    }
    return count;
}

// The raster drawing on a white canvas.
QImage rasterDrawing(const LayerSettings& layer)
{
    QImage canvas(kWidth, kHeight, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    render::DrawLayerText(painter, kWidth, kHeight, layer);
    painter.end();
    return canvas;
}

// The PDF drawing on a white page, rasterised at one pixel a point.
QImage pdfDrawing(const LayerSettings& layer)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    FixturePage page;
    page.mediaBox = QRectF(0, 0, kWidth, kHeight);
    writeFixturePdf(in, {page});
    pdf::PdfDocument doc;
    if (auto opened = doc.open(in); !opened) {
        ADD_FAILURE() << opened.reason().toStdString();
        return {};
    }
    if (auto drawn = engine::watermarkDocument(doc, {layer}, {}); !drawn) {
        ADD_FAILURE() << drawn.reason().toStdString();
        return {};
    }
    if (auto saved = doc.save(out); !saved) {
        ADD_FAILURE() << saved.reason().toStdString();
        return {};
    }
    const std::vector<QImage> pages = rasterize(out);
    return pages.empty() ? QImage() : pages.front();
}

using Drawing = std::function<QImage(const LayerSettings&)>;
using Effect = std::function<void(LayerSettings&)>;

const Effect kShadow = [](LayerSettings& s) {
    s.BAddShadow = 1;
    s.ShadowAlpha = 255;
    s.ShadowH = 4;
    s.ShadowV = 4;
};
const Effect kEdge = [](LayerSettings& s) {
    s.BDrawEdge = 1;
    s.EdgeColor = 0xFF0000; // blue
    s.EdgeAlpha = 255;
    s.EdgeLineThickness = 4;
};
const Effect kExtrusion = [](LayerSettings& s) {
    s.B3DText = 1;
    s.TDTextColor = 0x00FF00; // green
    s.TDTextOffset = 6;
    s.TDTextPos = 3;
};

QColor colourOf(const Effect& effect)
{
    LayerSettings s;
    effect(s);
    if (s.BDrawEdge) {
        return Qt::blue;
    }
    return s.B3DText ? Qt::green : Qt::black;
}

// Where `under` and `over` both paint their own colour when drawn alone:
// the share of those pixels that show `over`'s colour when both are drawn.
double shareOnTop(const Drawing& draw, const Effect& under, const Effect& over)
{
    LayerSettings a = plainLayer();
    under(a);
    LayerSettings b = plainLayer();
    over(b);
    LayerSettings both = plainLayer();
    under(both);
    over(both);
    const QImage alone1 = draw(a);
    const QImage alone2 = draw(b);
    const QImage together = draw(both);
    if (together.isNull()) {
        return -1;
    }
    int shared = 0;
    int shown = 0;
    for (int y = 0; y < together.height(); ++y) {
        for (int x = 0; x < together.width(); ++x) {
            if (near(alone1.pixel(x, y), colourOf(under), 10) &&
                near(alone2.pixel(x, y), colourOf(over), 10)) {
                ++shared;
                shown += near(together.pixel(x, y), colourOf(over), 10) ? 1 : 0;
            }
        }
    }
    EXPECT_GT(shared, 20) << "the two effects hardly overlap";
    return shared > 0 ? double(shown) / shared : -1;
}

struct OrderCase
{
    const char* name;
    Effect first;  // painted first on the raster
    Effect second; // painted over it on the raster
    bool pdfSwaps; // the PDF paints them the other way round
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class PaintOrder : public ::testing::TestWithParam<OrderCase>
{
};

// Raster: shadow, edge, extrusion, fill, gradient, tiles. PDF: edge,
// extrusion, shadow, fill, gradient, tiles.
TEST_P(PaintOrder, OfShadowEdgeAndExtrusion)
{
    const OrderCase& c = GetParam();
    EXPECT_GT(shareOnTop(rasterDrawing, c.first, c.second), 0.8) << "raster";
    const Effect& pdfTop = c.pdfSwaps ? c.first : c.second;
    const Effect& pdfBottom = c.pdfSwaps ? c.second : c.first;
    EXPECT_GT(shareOnTop(pdfDrawing, pdfBottom, pdfTop), 0.8) << "PDF";
}

INSTANTIATE_TEST_SUITE_P(Layer, PaintOrder,
                         ::testing::Values(OrderCase{"shadowAndEdge", kShadow, kEdge, true},
                                           OrderCase{"shadowAndExtrusion", kShadow, kExtrusion,
                                                     true},
                                           OrderCase{"edgeAndExtrusion", kEdge, kExtrusion, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Raster: the shadow is diffused, strokes of widths 1 .. ShadowBR + 8 about
// the outlines. PDF: one solid copy of the glyphs; ShadowBR plays no part.
TEST(RasterPdfDifference, ShadowIsDiffusedOnlyOnTheRaster)
{
    LayerSettings narrow = plainLayer();
    kShadow(narrow);
    narrow.ShadowBR = 0;
    LayerSettings wide = narrow;
    wide.ShadowBR = 12;

    const QRect rasterNarrow = inkBounds(rasterDrawing(narrow));
    const QRect rasterWide = inkBounds(rasterDrawing(wide));
    EXPECT_GE(rasterNarrow.left() - rasterWide.left(), 4);
    EXPECT_GE(rasterWide.bottom() - rasterNarrow.bottom(), 4);

    EXPECT_EQ(inkBounds(pdfDrawing(wide)), inkBounds(pdfDrawing(narrow)));
}

// Raster: the edge has round joins. PDF: miter joins ("0 j"), so the outer
// corner of an "L" stays square.
TEST(RasterPdfDifference, EdgeJoinsAreRoundOnTheRasterMiterInThePdf)
{
    LayerSettings layer = plainLayer();
    layer.textContent = QStringLiteral("L");
    kEdge(layer);
    layer.EdgeLineThickness = 24;

    const auto cornerInked = [](const QImage& image) {
        const QRect ink = inkBounds(image);
        return !ink.isNull() && qGray(image.pixel(ink.left() + 2, ink.bottom() - 2)) < 200;
    };
    EXPECT_FALSE(cornerInked(rasterDrawing(layer)));
    EXPECT_TRUE(cornerInked(pdfDrawing(layer)));
}

// An alpha beyond 0..255 from a hand-edited file: the raster keeps its low
// eight bits (256 is transparent), the PDF clamps it (256 is opaque).
TEST(RasterPdfDifference, AlphaBeyondTheByteIsMaskedOnTheRasterClampedInThePdf)
{
    LayerSettings layer = plainLayer();
    layer.BFillText = 1;
    layer.Transparency = 256;
    EXPECT_TRUE(inkBounds(rasterDrawing(layer)).isNull());
    EXPECT_FALSE(inkBounds(pdfDrawing(layer)).isNull());
}

// Raster: the whole font description (here bold) at lfHeight pixels. PDF:
// the face's regular style at lfHeight * 72 / dpi points.
TEST(RasterPdfDifference, RasterUsesTheWholeFontThePdfItsFaceAndPointSize)
{
    LayerSettings regular = plainLayer();
    regular.BFillText = 1;
    LayerSettings bold = regular;
    bold.Font.lfWeight = 700;

    // Regular and bold "H" share their advance in metric-compatible faces, so
    // the weight shows in the amount of ink, not in the width.
    const QImage rasterRegularImage = rasterDrawing(regular);
    const QRect rasterRegular = inkBounds(rasterRegularImage);
    EXPECT_GT(inkPixels(rasterDrawing(bold)), inkPixels(rasterRegularImage) * 5 / 4);
    const QRect pdfRegular = inkBounds(pdfDrawing(regular));
    EXPECT_EQ(inkBounds(pdfDrawing(bold)), pdfRegular);
    EXPECT_NEAR(double(rasterRegular.height()) / pdfRegular.height(), 96.0 / 72.0, 0.1);
}

// Ink pixels in rows `top` .. `bottom` of `image` that lean to red, and all
// ink pixels there.
struct RowInk
{
    int reddish = 0;
    int total = 0;
};

RowInk inkInRows(const QImage& image, int top, int bottom)
{
    RowInk ink;
    for (int y = std::max(top, 0); y <= std::min(bottom, image.height() - 1); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qRed(c) < 230 || qGreen(c) < 230 || qBlue(c) < 230) {
                ++ink.total;
                ink.reddish += qRed(c) > qBlue(c) ? 1 : 0;
            }
        }
    }
    return ink;
}

// The gradient runs from the text box's top-left corner to its bottom-right
// one. Beyond that end the raster repeats it, starting again at the first
// colour; the PDF pads it with the last. The box lies between the two ends,
// and the lines across the diagonal at its corners pass well clear of the
// box, so a side bearing (an italic slant, the hook of a "j") does not reach
// them. A comma below a "j" does: the box of one narrow letter is tall, the
// end line runs close under it, and the comma hangs below the line's descent.
TEST(RasterPdfDifference, GradientRepeatsOnTheRasterPadsInThePdf)
{
    LayerSettings layer = plainLayer();
    layer.textContent = QStringLiteral("j\u0326");
    layer.BGradientText = 1;
    layer.GradientBeginColor = 0x0000FF; // red
    layer.GradientEndColor = 0xFF0000;   // blue
    // The same letters in solid black: the gradient covers all of them.
    LayerSettings solid = plainLayer();
    solid.textContent = layer.textContent;
    solid.BFillText = 1;

    for (const bool raster : {true, false}) {
        SCOPED_TRACE(raster ? "raster" : "PDF");
        const Drawing draw = raster ? Drawing(rasterDrawing) : Drawing(pdfDrawing);
        const QImage image = draw(layer);
        const QRect ink = inkBounds(image);
        ASSERT_FALSE(ink.isNull());
        EXPECT_EQ(ink, inkBounds(draw(solid))) << "the gradient leaves part of the letters bare";
        // The dot of the "j", at the start: the first colour in both.
        const RowInk dot = inkInRows(image, ink.top(), ink.top() + 2);
        ASSERT_GT(dot.total, 0);
        EXPECT_EQ(dot.reddish, dot.total);
        // The tip of the comma, past the end.
        const RowInk tip = inkInRows(image, ink.bottom() - 2, ink.bottom());
        ASSERT_GT(tip.total, 0);
        if (raster) {
            EXPECT_EQ(tip.reddish, tip.total) << "the gradient does not start again";
        } else {
            EXPECT_EQ(tip.reddish, 0) << "the gradient is not padded with its last colour";
        }
    }
}

} // namespace
