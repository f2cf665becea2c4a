/*
 * Checks the layer text renderer by drawing into a blank canvas and reading the pixels back:
 * colour, ink bounds, alpha moments, and where shadows, extrusion copies and tiles land. Each case
 * starts from the demo layer through plainLayer, switches on one effect, draws with drawText and
 * compares the result with numbers worked out from the layer's measured text box. The tiling and
 * anchor cases also call the grid and anchor helpers directly, so their arithmetic is checked
 * without drawing.
 */
#include "DemoLayer.h"
#include "RenderTestUtil.h"

#include "render/FontResolver.h"
#include "render/LayerTextRenderer.h"
#include "render/RasterWatermark.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using ikm::config::LayerSettings;
using namespace ikm::render;

namespace {

// Draws the layer alone onto a fresh canvas of w by h. The painter is ended before the image is
// returned, so all of its drawing is in the copy.
QImage drawText(const LayerSettings& layer, int w = 800, int h = 600)
{
    QImage canvas = clearCanvas(w, h);
    QPainter painter(&canvas);
    DrawLayerText(painter, w, h, layer);
    painter.end();
    return canvas;
}

// Demo 1 upright, with nothing drawn unless a case switches it on.
LayerSettings plainLayer()
{
    LayerSettings s = demoLayer();
    s.Rotation = 0;
    s.BFillText = 0;
    return s;
}

// Compares only the colour channels, each within tolerance, and ignores alpha. This lets
// antialiased pixels be tested for hue alone.
bool near(QRgb p, int r, int g, int b, int tolerance = 2)
{
    return std::abs(qRed(p) - r) <= tolerance && std::abs(qGreen(p) - g) <= tolerance &&
           std::abs(qBlue(p) - b) <= tolerance;
}

} // namespace

// Keeps the demo layer's own rotation and fill, unlike plainLayer.
TEST(DrawLayerText, DemoLayerIsFilledOpaqueAndTurnedAboutItsTopLeftCorner)
{
    const LayerSettings layer = demoLayer();
    const QImage canvas = drawText(layer);

    int opaque = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QRgb p = canvas.pixel(x, y);
            // Only pixels above alpha 64 are held to the fill colour. Exact fully opaque matches
            // must also pass 500, so a few faint pixels cannot satisfy the check.
            if (qAlpha(p) > 64) {
                ASSERT_TRUE(near(p, 158, 51, 11)) << x << "," << y;
            }
            opaque += p == qRgba(158, 51, 11, 255);
        }
    }
    EXPECT_GT(opaque, 500);

    // The ink's long axis rises by 30 degrees to the right.
    const QPointF c = inkCentroid(canvas);
    // Alpha-weighted second moments about the ink centroid, taken at pixel centres. Half the atan2
    // of 2·sxy against sxx−syy is the angle of the principal axis. Because y grows downward, a
    // line rising to the right has a negative angle, so 30 degrees up reads as −30.
    double sxx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const double a = qAlpha(canvas.pixel(x, y));
            const double dx = x + 0.5 - c.x(), dy = y + 0.5 - c.y();
            sxx += a * dx * dx;
            syy += a * dy * dy;
            sxy += a * dx * dy;
        }
    }
    const double axis = 0.5 * std::atan2(2 * sxy, sxx - syy) * 180 / std::numbers::pi;
    EXPECT_NEAR(axis, -30.0, 2.0);

    // Centred before the turn, so the box's centre has moved off the canvas
    // centre to where the turn about the corner puts it.
    const QSizeF box = measureText(fontFromLogFont(layer.Font), layer.textContent);
    // The box's top-left corner before turning, with the box centred at (400, 300) on the default
    // 800 by 600 canvas.
    const QPointF corner(400 - box.width() / 2, 300 - box.height() / 2);
    const double t = 30 * std::numbers::pi / 180;
    const QPointF half(box.width() / 2, box.height() / 2);
    // Rotates the half-diagonal by 30 degrees as it appears on a y-down screen and adds it to the
    // corner. The result is where the box centre lands when the turn is about the corner.
    const QPointF turned = corner + QPointF(half.x() * std::cos(t) + half.y() * std::sin(t),
                                            -half.x() * std::sin(t) + half.y() * std::cos(t));
    EXPECT_LT(QLineF(c, turned).length(), box.height() / 2);
    // Being more than 60 pixels from (400, 300) rules out a turn about the box centre, which would
    // leave the centroid near the canvas centre.
    EXPECT_GT(QLineF(c, QPointF(400, 300)).length(), 60);
}

// One effect case. setup switches the effect on, visible says whether anything is drawn at
// Transparency 0, and colour is the exact opaque value expected then.
struct EffectCase
{
    const char* name;
    std::function<void(LayerSettings&)> setup;
    bool visible;
    QRgb colour; // of the opaque pixels, when visible
};

class TransparencyZero : public testing::TestWithParam<EffectCase>
{
};

TEST_P(TransparencyZero, HidesFillsAndTilesButNotEdgeOrExtrusion)
{
    LayerSettings layer = plainLayer();
    layer.Transparency = 0;
    // setup runs after Transparency is set to 0, so a case may override it, as
    // UnknownCoverMethodEvenOpaque does with 255.
    GetParam().setup(layer);
    const QImage canvas = drawText(layer);
    if (!GetParam().visible) {
        EXPECT_EQ(maxAlpha(canvas), 0);
        return;
    }
    EXPECT_EQ(maxAlpha(canvas), 255);
    // The case's own colour must appear on at least one pixel; opaque ink of some other colour
    // would not do.
    EXPECT_FALSE(inkBounds(canvas, [](QRgb p) { return p == GetParam().colour; }).isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Effects, TransparencyZero,
    testing::Values(EffectCase{"SolidFill", [](LayerSettings& s) { s.BFillText = 1; }, false, 0},
                    EffectCase{"GradientFill", [](LayerSettings& s) { s.BGradientText = 1; }, false,
                               0},
                    EffectCase{"FilledTiles",
                               [](LayerSettings& s) {
                                   s.BCoverImage = 1;
                                   // Cover method 1 is the filled tiling. Method 0, in the next
                                   // case, is the outlined one and gets an edge thickness so that
                                   // outlines could show.
                                   s.coverImgMethod = 1;
                               },
                               false, 0},
                    EffectCase{"OutlinedTiles",
                               [](LayerSettings& s) {
                                   s.BCoverImage = 1;
                                   s.coverImgMethod = 0;
                                   s.EdgeLineThickness = 3;
                               },
                               false, 0},
                    EffectCase{"UnknownCoverMethodEvenOpaque",
                               [](LayerSettings& s) {
                                   s.Transparency = 255;
                                   s.BCoverImage = 1;
                                   // Method 2 is neither tiling method used above, and the case
                                   // expects nothing drawn even at full opacity.
                                   s.coverImgMethod = 2;
                               },
                               false, 0},
                    EffectCase{"UnknownExtrusionDirection",
                               [](LayerSettings& s) {
                                   s.B3DText = 1;
                                   // Positions 0 to 3 are the four directions of the Extrusion
                                   // suite. Position 4 is outside them and is expected to draw
                                   // nothing.
                                   s.TDTextPos = 4;
                               },
                               false, 0},
                    EffectCase{"Edge",
                               [](LayerSettings& s) {
                                   s.BDrawEdge = 1;
                                   s.EdgeLineThickness = 4;
                               },
                               true, qRgba(128, 128, 0, 255)},
                    EffectCase{"Extrusion", [](LayerSettings& s) { s.B3DText = 1; }, true,
                               qRgba(128, 128, 128, 255)}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShadowCase
{
    const char* name;
    int blur;
    int alpha;
    // The highest alpha expected on the outline. With blur 0 and alpha 80, 255 × (1 − (175/255)^8)
    // ≈ 255 × (1 − 0.049) ≈ 242. An alpha of 256 + 80 keeps only its low 8 bits, 80, so it expects
    // the same 242.
    int expectedMaxAlpha;
    int tolerance;
};

class Shadow : public testing::TestWithParam<ShadowCase>
{
};

TEST_P(Shadow, StrokesAccumulateOnTheOutlineInBlack)
{
    LayerSettings layer = plainLayer();
    layer.BAddShadow = 1;
    layer.ShadowBR = GetParam().blur;
    layer.ShadowAlpha = GetParam().alpha;
    layer.ShadowColor = 0xFFFFFF; // never used: the shadow is black
    const QImage canvas = drawText(layer);
    EXPECT_NEAR(maxAlpha(canvas), GetParam().expectedMaxAlpha, GetParam().tolerance);
    EXPECT_TRUE(
        inkBounds(canvas, [](QRgb p) { return qAlpha(p) > 8 && (p & 0xFFFFFF) != 0; }).isNull());
}

// On the outline: 255 x (1 - (1 - alpha / 255)^(blur + 8)).
INSTANTIATE_TEST_SUITE_P(Strokes, Shadow,
                         testing::Values(ShadowCase{"EightStrokes", 0, 80, 242, 6},
                                         ShadowCase{"TwelveStrokes", 4, 80, 253, 2},
                                         ShadowCase{"Invisible", 0, 0, 0, 0},
                                         ShadowCase{"Opaque", 0, 255, 255, 0},
                                         ShadowCase{"OnlyLowAlphaBitsCount", 0, 256 + 80, 242, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Shadow, OffsetMovesTheShadowAgainstTheText)
{
    LayerSettings fill = plainLayer();
    fill.BFillText = 1;
    LayerSettings shadow = plainLayer();
    shadow.BAddShadow = 1;
    shadow.ShadowAlpha = 255;
    // Reference bounds of the filled text. The shadow layer draws no fill, so its ink is the
    // shadow alone.
    const QRect text = inkBounds(drawText(fill));
    for (const QPoint offset : {QPoint(0, 0), QPoint(25, -12)}) {
        shadow.ShadowH = offset.x();
        shadow.ShadowV = offset.y();
        // With offset (25, −12) the shadow's centre must sit 25 right of and 12 above the text's.
        // A zero offset checks the centres match and the width grows by the stroke alone.
        const QRect s = inkBounds(drawText(shadow));
        // The widest stroke (8) reaches 4 pixels beyond the glyphs.
        EXPECT_NEAR(s.center().x() - text.center().x(), offset.x(), 1);
        EXPECT_NEAR(s.center().y() - text.center().y(), offset.y(), 1);
        EXPECT_NEAR(s.width() - text.width(), 8, 2);
    }
}

// One extrusion direction: position is the TDTextPos code, and first and last are the shifts of
// the nearest and farthest copy.
struct ExtrusionCase
{
    int position;
    QPoint first; // shift of the nearest copy
    QPoint last;  // shift of the farthest copy
};

class Extrusion : public testing::TestWithParam<ExtrusionCase>
{
};

TEST_P(Extrusion, SixCopiesFromTwoToSevenPixelsAway)
{
    LayerSettings fill = plainLayer();
    fill.BFillText = 1;
    LayerSettings extruded = plainLayer();
    extruded.B3DText = 1;
    extruded.TDTextOffset = 6;
    extruded.TDTextPos = GetParam().position;

    const QRect text = inkBounds(drawText(fill));
    const QRect copies = inkBounds(drawText(extruded));
    // The union of the copies is the text's bounds moved by the extreme shifts. For position 1 the
    // shifts run from (2, −2) to (7, −7), so lo is (2, −7) and hi is (7, −2). Its left edge moves
    // 2 right, its top 7 up, its right 7 right and its bottom 2 up.
    const QPoint lo(qMin(GetParam().first.x(), GetParam().last.x()),
                    qMin(GetParam().first.y(), GetParam().last.y()));
    const QPoint hi(qMax(GetParam().first.x(), GetParam().last.x()),
                    qMax(GetParam().first.y(), GetParam().last.y()));
    EXPECT_EQ(copies.left(), text.left() + lo.x());
    EXPECT_EQ(copies.top(), text.top() + lo.y());
    EXPECT_EQ(copies.right(), text.right() + hi.x());
    EXPECT_EQ(copies.bottom(), text.bottom() + hi.y());
}

INSTANTIATE_TEST_SUITE_P(
    Directions, Extrusion,
    testing::Values(ExtrusionCase{0, {-2, -2}, {-7, -7}}, ExtrusionCase{1, {2, -2}, {7, -7}},
                    ExtrusionCase{2, {-2, 2}, {-7, 7}}, ExtrusionCase{3, {2, 2}, {7, 7}}),
    [](const auto& info) { return "Position" + std::to_string(info.param.position); });

TEST(Extrusion, NoCopiesForZeroOrNegativeDepth)
{
    // Neither a zero nor a negative TDTextOffset may put ink on the canvas with B3DText on. The
    // fill is off, so any ink could only come from copies.
    for (const int depth : {0, -3}) {
        LayerSettings layer = plainLayer();
        layer.B3DText = 1;
        layer.TDTextOffset = depth;
        EXPECT_EQ(maxAlpha(drawText(layer)), 0) << depth;
    }
}

TEST(Tiling, GridOfTheThousandBySevenHundredExample)
{
    // origin(r, c) takes the row first, then the column. Columns step by 300 and rows by 95, so
    // origin(13, 3) is (3 × 300, 13 × 95) = (900, 1235). That last row starts below the 700-high
    // canvas.
    const TileGrid grid = tileGrid(QSizeF(1000, 700), QSizeF(200, 40));
    EXPECT_EQ(grid.cols, 4);
    EXPECT_EQ(grid.rows, 14);
    EXPECT_EQ(grid.origin(0, 1), QPointF(300, 0));
    EXPECT_EQ(grid.origin(0, 3), QPointF(900, 0));
    EXPECT_EQ(grid.origin(1, 0), QPointF(0, 95));
    EXPECT_EQ(grid.origin(13, 3), QPointF(900, 1235));
}

// Giant pages (a large UserUnit) keep the grid's spacing but lose rows or
// columns, so neither the preview nor the PDF draws billions of tiles.
TEST(Tiling, GiantGridsAreCutToTheTileLimit)
{
    // Expected rows and columns after the cut, for a 2 by 1 box.
    struct Case
    {
        QSizeF canvas;
        qint64 rows, cols;
    };
    const QSizeF box(2, 1);
    const Case cases[] = {
        {QSizeF(595, 842), 76, 49},     // within the limit: untouched
        {QSizeF(1e6, 1e6), 1000, 1000}, // both large: a square of the limit
        {QSizeF(1e8, 50), 4, 250000},   // few rows: columns fill the limit
        {QSizeF(30, 1e8), 500000, 2},   // few columns: rows fill the limit
    };
    for (const Case& c : cases) {
        const TileGrid full = tileGrid(c.canvas, box);
        // In the three cut cases rows × cols comes to exactly 1,000,000. The steps must equal the
        // full grid's, so each kept tile sits where it would in the full grid.
        const TileGrid grid = limitTiles(full);
        EXPECT_EQ(grid.rows, c.rows) << c.canvas.width() << "x" << c.canvas.height();
        EXPECT_EQ(grid.cols, c.cols) << c.canvas.width() << "x" << c.canvas.height();
        EXPECT_LE(double(grid.rows) * double(grid.cols), kMaxPatternTiles);
        EXPECT_EQ(grid.stepX, full.stepX);
        EXPECT_EQ(grid.stepY, full.stepY);
    }
}

TEST(Tiling, TilesStandOnTheGridFromTheCanvasOrigin)
{
    LayerSettings layer = plainLayer();
    layer.textContent = QStringLiteral("IMI");
    layer.Location = ikm::config::BottomRight; // the grid ignores the anchor
    layer.BCoverImage = 1;
    layer.coverImgMethod = 1;
    // Uses the same 1000 by 700 canvas as the grid example above.
    const QImage canvas = drawText(layer, 1000, 700);

    const QSizeF box = measureText(fontFromLogFont(layer.Font), layer.textContent);
    const TileGrid grid = tileGrid(QSizeF(1000, 700), box);
    QList<QRect> tiles;
    for (qint64 r = 0; r < grid.rows; ++r) {
        for (qint64 c = 0; c < grid.cols; ++c) {
            // Each tile's box is widened by one pixel on every side to take in antialiased edges.
            tiles.append(QRectF(grid.origin(r, c), box).toAlignedRect().adjusted(-1, -1, 1, 1));
        }
    }
    int inside = 0;
    for (const QRect& tile : tiles) {
        // Only tiles lying wholly on the canvas are required to hold ink; tiles cut by the edge
        // are left out of this check.
        if (QRect(0, 0, 1000, 700).contains(tile)) {
            ++inside;
            EXPECT_FALSE(inkBounds(canvas.copy(tile)).isNull()) << tile.x() << "," << tile.y();
        }
    }
    EXPECT_GT(inside, 10);
    // Every inked pixel must fall inside some widened tile box, so nothing may be drawn between or
    // outside the tiles.
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            if (qAlpha(canvas.pixel(x, y)) == 0) {
                continue;
            }
            const bool onTile = std::any_of(tiles.cbegin(), tiles.cend(),
                                            [&](const QRect& t) { return t.contains(x, y); });
            ASSERT_TRUE(onTile) << x << "," << y;
        }
    }
}

TEST(Gradient, PaintedOverTheSolidFillAcrossTheBox)
{
    LayerSettings layer = plainLayer();
    layer.BFillText = 1;
    layer.BGradientText = 1;
    // A long run of wide letters spreads strokes across the whole box, so both ends of the
    // gradient have solid pixels to sample.
    layer.textContent = QStringLiteral("MMMMMMMMMM");
    const QImage canvas = drawText(layer);
    const QRect ink = inkBounds(canvas);
    // From cyan at the box's top-left to red at its bottom-right: the first
    // and last solid pixels of the middle row (a glyph's shape decides
    // where its strokes are).
    const int row = ink.center().y();
    int first = ink.left();
    // Moves inward from each side of the ink bounds to the first fully opaque pixel, since
    // partially transparent edge pixels would blend the colour.
    while (first < ink.right() && qAlpha(canvas.pixel(first, row)) < 255) {
        ++first;
    }
    int last = ink.right();
    while (last > first && qAlpha(canvas.pixel(last, row)) < 255) {
        --last;
    }
    const QRgb left = canvas.pixel(first, row);
    const QRgb right = canvas.pixel(last, row);
    // Cyan shows as green well above red, and red as the reverse. The margin of 80 allows for
    // those pixels not sitting exactly at the box corners.
    EXPECT_GT(qGreen(left) - qRed(left), 80);
    EXPECT_GT(qRed(right) - qGreen(right), 80);
    // No fully opaque pixel may keep the solid fill colour, so the gradient covers the fill
    // everywhere the text is drawn.
    EXPECT_TRUE(inkBounds(canvas, [](QRgb p) {
                    return near(p, 158, 51, 11, 1) && qAlpha(p) == 255;
                }).isNull());
}

TEST(Anchors, TextHalvesTheCanvasImageHalvesItsOwnSize)
{
    // An odd canvas and box show which half is a whole-pixel division.
    const QSizeF box(100.5, 31);
    const QSize image(151, 101);
    const struct
    {
        int code;
        QPointF text;
        QPointF picture;
    } cases[] = {
        {0, {0, 0}, {0, 0}},
        {1, {149.75, 0}, {125.5, 0}},
        {2, {300.5, 0}, {250, 0}},
        {3, {0, 267.5}, {0, 233.5}},
        {4, {149.75, 267.5}, {125.5, 233.5}},
        {5, {300.5, 267.5}, {250, 233.5}},
        {6, {0, 536}, {0, 466}},
        {7, {149.75, 536}, {125.5, 466}},
        {8, {300.5, 536}, {250, 466}},
        {9, {0, 0}, {0, 0}},
        {-1, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        // Text codes halve the canvas in whole pixels and the box exactly. Code 1 gives 401 / 2 =
        // 200, less 50.25, so 149.75, and code 3 gives 283 − 15.5 = 267.5. Images do the reverse:
        // 200.5 − 75 = 125.5 and 283.5 − 50 = 233.5. Codes 0 to 8 run across, then down, and 9 and
        // −1 fall back to the top-left.
        EXPECT_EQ(textAnchor(c.code, 401, 567, box), c.text) << c.code;
        EXPECT_EQ(imageAnchor(c.code, 401, 567, image), c.picture) << c.code;
    }
}
