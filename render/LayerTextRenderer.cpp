#include "render/LayerTextRenderer.h"

#include "render/FontResolver.h"
#include "render/RasterEffects.h"
#include "render/TextDesigner.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ikm::render {

namespace {

// Truncates toward zero into the int range; layer values come from files
// that enforce no limits.
int truncToInt(double v)
{
    if (!(v == v)) {
        return 0;
    }
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return int(std::clamp(std::trunc(v), lo, hi));
}

QPen roundPen(const QColor& color, double width)
{
    QPen pen(color);
    pen.setWidthF(std::max(0.0, width));
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Whether `box` (in the coordinates of `toDevice`) can touch the canvas.
bool touchesCanvas(const QTransform& toDevice, const QRectF& box, const QRectF& canvas)
{
    return toDevice.mapRect(box).intersects(canvas);
}

void drawShadow(QPainter& painter, const config::LayerSettings& layer, const TextFont& font,
                QPointF anchor, QSizeF box, const QRectF& canvas)
{
    // Strokes wider than twice the farthest canvas point's distance from the
    // text cover the whole canvas, and after ~1600 full layers even the
    // faintest alpha has saturated: more strokes change no pixel.
    const QRectF area =
        canvas.united(QRectF(anchor, box))
            .adjusted(-std::abs(double(layer.ShadowH)), -std::abs(double(layer.ShadowV)),
                      std::abs(double(layer.ShadowH)), std::abs(double(layer.ShadowV)));
    const double reach = 2.0 * std::hypot(area.width(), area.height()) + 1600.0;
    const qint64 thickness =
        std::min<qint64>(qint64(layer.ShadowBR) + 8, qint64(std::min(reach, 1e9)));
    if (thickness <= 0) {
        return;
    }
    TextDesigner::OutlineText outline;
    outline.EnableShadow(true);
    outline.SetNullShadow();
    outline.DiffusedShadow(QColor(0, 0, 0, layer.ShadowAlpha & 0xFF), int(thickness),
                           QPoint(layer.ShadowH, layer.ShadowV));
    outline.DrawString(painter, font.layout.family(), TextDesigner::FontStyleRegular,
                       truncToInt(font.pixelSize), layer.textContent,
                       QPoint(truncToInt(anchor.x()), truncToInt(anchor.y())));
}

// `canvas` in device pixels.
void drawExtrusion(QPainter& painter, const config::LayerSettings& layer, const QPainterPath& path,
                   const QRectF& canvas)
{
    const QPointF step = extrusionStep(layer.TDTextPos);
    if (step.isNull() || layer.TDTextOffset <= 0 || path.isEmpty()) {
        return;
    }
    const QTransform base = painter.transform();
    const QTransform toDevice = painter.deviceTransform();
    const QRectF bounds = path.boundingRect();
    // Copies only move away once they are farther than this from the start:
    // the ones beyond cannot reach the canvas.
    const QRectF device = toDevice.mapRect(bounds);
    const double reach = QLineF(device.center(), canvas.center()).length() +
                         std::hypot(device.width(), device.height()) +
                         std::hypot(canvas.width(), canvas.height());
    // One step in device pixels (less than one when the page is shrunk).
    const double stepLength = QLineF(toDevice.map(QPointF(0, 0)), toDevice.map(step)).length();
    const double steps = stepLength > 0 ? reach / stepLength : 1e9;
    const qint64 copies = std::min<qint64>(layer.TDTextOffset, qint64(std::min(steps, 1e9)) + 1);
    const QColor color = layerColor(layer.TDTextColor, 255);
    const auto shift = [&](qint64 i) { return extrusionOffset(step, i); };
    const auto wanted = [&](qint64 i) {
        return touchesCanvas(QTransform::fromTranslate(shift(i).x(), shift(i).y()) * toDevice,
                             bounds, canvas);
    };
    if (paintShiftedCopies(painter, path, color, copies, shift, wanted)) {
        return;
    }
    for (qint64 i = 0; i < copies; ++i) {
        if (wanted(i)) {
            painter.setTransform(QTransform::fromTranslate(shift(i).x(), shift(i).y()) * base);
            painter.fillPath(path, color);
        }
    }
    painter.setTransform(base);
}

void drawTiles(QPainter& painter, const config::LayerSettings& layer, const TextFont& font,
               QSizeF box, QSizeF canvasSize, const QRectF& device)
{
    if (layer.coverImgMethod != 0 && layer.coverImgMethod != 1) {
        return;
    }
    const QPainterPath tile = textPath(font, layer.textContent, QPointF(0, 0));
    if (tile.isEmpty()) {
        return;
    }
    const TileGrid grid = limitTiles(tileGrid(canvasSize, box));
    const QPen pen =
        roundPen(layerColor(layer.EdgeColor, layer.Transparency), layer.EdgeLineThickness);
    const QColor fill = layerColor(layer.TextColor, layer.Transparency);
    const double margin = layer.coverImgMethod == 0 ? pen.widthF() / 2 + 1 : 1;
    const QRectF bounds = tile.boundingRect().adjusted(-margin, -margin, margin, margin);

    const QTransform base = painter.transform();
    const QTransform toDevice = painter.deviceTransform();
    for (qint64 r = 0; r < grid.rows; ++r) {
        for (qint64 c = 0; c < grid.cols; ++c) {
            // Each tile turns about its own top-left corner, then with the
            // whole text about the anchor.
            QTransform local;
            local.translate(grid.origin(r, c).x(), grid.origin(r, c).y());
            local.rotate(-layer.Rotation);
            // Tiles wholly off the canvas are clipped anyway.
            if (!touchesCanvas(local * toDevice, bounds, device)) {
                continue;
            }
            painter.setTransform(local * base);
            if (layer.coverImgMethod == 0) {
                painter.strokePath(tile, pen);
            } else {
                painter.fillPath(tile, fill);
            }
        }
    }
    painter.setTransform(base);
}

// The text part with its font, box and anchor (offsets included) decided.
// `canvas` is the canvas in layer units, `device` in the painter's device
// pixels.
void drawText(QPainter& painter, const config::LayerSettings& layer, const TextFont& font,
              QSizeF box, QPointF anchor, const QRectF& canvas, const QRectF& device)
{
    const QString& text = layer.textContent;
    const QColor textColor = layerColor(layer.TextColor, layer.Transparency);
    const double x = anchor.x();
    const double y = anchor.y();
    const QPainterPath path = textPath(font, text, anchor);

    painter.save();
    painter.translate(x, y);
    painter.rotate(-layer.Rotation);
    painter.translate(-x, -y);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);

    if (layer.BAddShadow) {
        drawShadow(painter, layer, font, anchor, box, canvas);
    }
    if (layer.BDrawEdge) {
        painter.strokePath(
            path, roundPen(layerColor(layer.EdgeColor, layer.EdgeAlpha), layer.EdgeLineThickness));
    }
    if (layer.B3DText) {
        drawExtrusion(painter, layer, path, device);
    }
    if (layer.BFillText) {
        painter.fillPath(path, textColor);
    }
    if (layer.BGradientText) {
        // Runs diagonally across the text box and repeats beyond it.
        QLinearGradient gradient(
            QPointF(std::trunc(x), std::trunc(y)),
            QPointF(std::trunc(x + box.width()), std::trunc(y + box.height())));
        gradient.setColorAt(0, layerColor(layer.GradientBeginColor, layer.Transparency));
        gradient.setColorAt(1, layerColor(layer.GradientEndColor, layer.Transparency));
        gradient.setSpread(QGradient::RepeatSpread);
        painter.fillPath(path, gradient);
    }
    if (layer.BCoverImage) {
        drawTiles(painter, layer, font, box, canvas.size(), device);
    }
    painter.restore();
}

QRectF deviceRect(const QPainter& painter)
{
    const QPaintDevice* device = painter.device();
    return device != nullptr ? QRectF(0, 0, device->width(), device->height()) : QRectF();
}

} // namespace

void DrawLayerText(QPainter& painter, int canvasWidth, int canvasHeight,
                   const config::LayerSettings& layer)
{
    const TextFont font = fontFromLogFont(layer.Font);
    const QSizeF box = measureText(font, layer.textContent);
    const QPointF anchor = textAnchor(layer.Location, canvasWidth, canvasHeight, box) +
                           QPointF(layer.OffsetH, layer.OffsetV);
    const QRectF canvas(0, 0, canvasWidth, canvasHeight);
    drawText(painter, layer, font, box, anchor, canvas, canvas);
}

namespace {

// The PDF's text size in points, |trunc(0.5 - height * 72 / dpiY)|.
double pagePointSize(const config::LogFont& font, double dpiY)
{
    if (!(dpiY > 0)) {
        dpiY = 96.0;
    }
    return std::abs(std::trunc(0.5 - double(font.lfHeight) * 72.0 / dpiY));
}

} // namespace

void DrawLayerTextOnPage(QPainter& painter, QSizeF page, const config::LayerSettings& layer,
                         double dpiY)
{
    const double points = pagePointSize(layer.Font, dpiY);
    if (!(points >= 1)) {
        return; // no text at size 0, as in the PDF
    }
    const config::LogFont& f = layer.Font;
    const TextFont font = makeTextFont(resolveFontFamily(f.faceName()), points, f.lfWeight,
                                       f.lfItalic != 0, f.lfUnderline != 0, f.lfStrikeOut != 0);
    const QSizeF box = measureText(font, layer.textContent);
    const QPointF anchor =
        pageAnchor(layer.Location, page, box) + QPointF(layer.OffsetH, layer.OffsetV);
    drawText(painter, layer, font, box, anchor, QRectF(QPointF(0, 0), page), deviceRect(painter));
}

} // namespace ikm::render
