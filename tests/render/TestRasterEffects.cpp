/*
 * Checks that the one-pass raster effects paintStrokeStack and paintShiftedCopies draw close to
 * the plain QPainter loops they replace. Those loops are stacked round-joined strokes of widths 1
 * to the thickness, and fills of the path at a series of offsets. Each case draws both versions
 * through `paint`, which gives them the same canvas, scale and turn about (40, 60). `compare` then
 * reduces the two images to a largest difference, a mean and a share of large differences over the
 * painted pixels. The last test expects both effects to return false and paint nothing when the
 * painter stretches one axis more than the other.
 */
#include "RenderTestUtil.h"

#include "render/FontResolver.h"
#include "render/RasterEffects.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace ikm::render;

namespace {

// Result of compare: max and mean are in channel steps of 0 to 255, and far ends as a fraction of
// the painted pixels from 0 to 1.
struct Difference
{
    int max = 0;
    double mean = 0;
    double far = 0; // share of the painted pixels more than 32 apart
};

// Largest per-channel difference of the premultiplied pixels of two images
// of one size, and its mean over the pixels that either paints.
Difference compare(const QImage& a, const QImage& b)
{
    Difference d;
    double sum = 0;
    int painted = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // Premultiplying makes the colour under a transparent pixel count for nothing: any
            // fully transparent pixel becomes 0, 0, 0, 0 whatever colour it held.
            const QRgb p = qPremultiply(a.pixel(x, y)), q = qPremultiply(b.pixel(x, y));
            // Pixels clear in both images are left out, so the empty canvas around the text does
            // not pull the mean down.
            if (qAlpha(p) == 0 && qAlpha(q) == 0) {
                continue;
            }
            ++painted;
            const int m =
                std::max({std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                          std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            d.max = std::max(d.max, m);
            sum += m;
            d.far += m > 32;
        }
    }
    // With nothing painted in either image, all three values stay 0 instead of dividing by zero;
    // far held a count until here.
    d.mean = painted ? sum / painted : 0;
    d.far = painted ? d.far / painted : 0;
    return d;
}

QPainterPath sampleText()
{
    // The fractional origin places the outline off the pixel grid, so the glyph edges come out
    // antialiased.
    return textPath(makeTextFont(resolveFontFamily(QStringLiteral("DejaVu Sans")), 30),
                    QStringLiteral("Wave @2023 Qgj"), QPointF(40.3, 60.7));
}

// The text turned about (40, 60), as the layer renderer turns it, on a
// canvas of `scale` pixels a unit (the previews draw in page points).
QImage paint(int rotation, const std::function<void(QPainter&)>& draw, double scale = 1.0)
{
    QImage canvas = clearCanvas(360, 260);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scale comes first, so the turn about (40, 60) is in unscaled units; with the y axis pointing
    // down, rotate(-rotation) turns the text counter-clockwise by `rotation` degrees.
    painter.scale(scale, scale);
    painter.translate(40, 60);
    painter.rotate(-rotation);
    painter.translate(-40, -60);
    draw(painter);
    painter.end();
    return canvas;
}

} // namespace

struct StackCase
{
    int thickness;
    int alpha;
    int rotation;
    double scale = 1.0;
};

class StrokeStack : public testing::TestWithParam<StackCase>
{
};

// The one-pass shadow must look like the strokes it replaces.
TEST_P(StrokeStack, MatchesStrokingAtEveryWidth)
{
    const auto [thickness, alpha, rotation, scale] = GetParam();
    const QPainterPath path = sampleText();
    const QColor color(0, 0, 0, alpha);
    // An ASSERT inside the lambda returns from the lambda only; a false result fails the test, but
    // both images are still compared.
    const QImage fast = paint(
        rotation, [&](QPainter& p) { ASSERT_TRUE(paintStrokeStack(p, path, color, thickness)); },
        scale);
    const QImage strokes = paint(
        rotation,
        [&](QPainter& p) {
            QPen pen(color);
            pen.setJoinStyle(Qt::RoundJoin);
            // Each stroke is drawn at the colour's full alpha, so where the wider strokes overlap
            // the narrower ones their coverage builds up; the maxAlpha check below expects the
            // one-pass shadow to reach the same darkest value within 3 levels.
            for (int k = 1; k <= thickness; ++k) {
                pen.setWidthF(k);
                p.strokePath(path, pen);
            }
        },
        scale);
    const Difference d = compare(fast, strokes);
    // Edge pixels differ a little where the stroker's round joins and the
    // distance to the outline part ways; on a shrunk canvas most painted
    // pixels are edge pixels.
    EXPECT_LT(d.mean, scale < 1 ? 6.0 : 4.0);
    EXPECT_LT(d.far, 0.025);
    EXPECT_NEAR(maxAlpha(fast), maxAlpha(strokes), 3);
}

// Names take the scale in tenths to keep them to letters and digits, so {8, 80, 30, 0.4} becomes
// Width8Alpha80Turn30Scale4.
INSTANTIATE_TEST_SUITE_P(Widths, StrokeStack,
                         testing::Values(StackCase{8, 255, 0}, StackCase{8, 80, 0},
                                         StackCase{8, 80, 30}, StackCase{18, 80, 45},
                                         StackCase{18, 30, 90}, StackCase{8, 80, 30, 0.4},
                                         StackCase{18, 80, 0, 1.6}),
                         [](const auto& info) {
                             const StackCase& c = info.param;
                             return "Width" + std::to_string(c.thickness) + "Alpha" +
                                    std::to_string(c.alpha) + "Turn" + std::to_string(c.rotation) +
                                    "Scale" + std::to_string(int(c.scale * 10));
                         });

TEST(ShiftedCopies, MatchFillingEveryCopy)
{
    const QPainterPath path = sampleText();
    const QColor color(128, 128, 128);
    const struct
    {
        int rotation;
        double scale;
    } cases[] = {{0, 1.0}, {30, 1.0}, {0, 0.36}, {30, 1.7}};
    for (const auto [rotation, scale] : cases) {
        SCOPED_TRACE(scale);
        // Copy i sits at (i + 2, i + 2), so the 20 copies run from (2, 2) to (21, 21).
        const auto shift = [](qint64 i) { return QPointF(i + 2, i + 2); };
        const QImage fast = paint(
            rotation,
            [&](QPainter& p) {
                ASSERT_TRUE(
                    paintShiftedCopies(p, path, color, 20, shift, [](qint64) { return true; }));
            },
            scale);
        const QImage fills = paint(
            rotation,
            [&](QPainter& p) {
                for (int i = 0; i < 20; ++i) {
                    p.fillPath(path.translated(shift(i)), color);
                }
            },
            scale);
        const Difference d = compare(fast, fills);
        if (rotation == 0 && scale == 1.0) {
            EXPECT_LE(d.max, 2); // whole-pixel shifts: the same pixels
        } else {
            // Turned or scaled, the shifts no longer land on whole pixels and edges may round
            // differently, so only the mean and the share of large differences are bounded.
            EXPECT_LT(d.mean, 3.0) << rotation;
            EXPECT_LT(d.far, 0.01) << rotation;
        }
    }
}

TEST(RasterEffects, DeclineStretchedPainters)
{
    QImage canvas = clearCanvas(50, 50);
    QPainter painter(&canvas);
    // A scale of 2 by 1 stretches x only.
    painter.scale(2, 1);
    EXPECT_FALSE(paintStrokeStack(painter, sampleText(), Qt::black, 8));
    EXPECT_FALSE(paintShiftedCopies(
        painter, sampleText(), Qt::black, 3, [](qint64) { return QPointF(); },
        [](qint64) { return true; }));
    painter.end();
    // Both calls returned false without touching the canvas.
    EXPECT_EQ(maxAlpha(canvas), 0);
}
