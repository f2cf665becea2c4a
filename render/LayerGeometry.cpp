/*
 * Computes where a layer's parts are placed and in which colours, using pure functions of sizes
 * and settings. The three anchor functions differ only in how they halve canvas and box. Each then
 * passes a centred corner and a far-aligned corner to anchorPoint, which picks x and y by anchor
 * code. Page image placement scales the pixel size, anchors the result and adds the offsets.
 * Tiling builds a grid that limitTiles caps, and extrusion maps a position code to a unit
 * direction.
 */
#include "render/LayerGeometry.h"

#include "config/LayerSettings.h"

#include <algorithm>
#include <cmath>

namespace ikm::render {

namespace {

QColor rgbWithAlpha(std::uint32_t colorRef, int alpha)
{
    return QColor(config::colorRed(colorRef), config::colorGreen(colorRef),
                  config::colorBlue(colorRef), alpha);
}

} // namespace

QColor layerColor(std::uint32_t colorRef, int alpha)
{
    // Only the low byte of alpha is kept, so 256 gives 0 and -1 gives 255.
    return rgbWithAlpha(colorRef, alpha & 0xFF);
}

QColor layerColorClamped(std::uint32_t colorRef, int alpha)
{
    // Out-of-range alpha saturates instead: 300 gives 255 and -5 gives 0.
    return rgbWithAlpha(colorRef, std::clamp(alpha, 0, 255));
}

QPointF anchorPoint(int location, QPointF centre, QPointF far)
{
    if (location < config::TopLeft || location > config::BottomRight) {
        return {0, 0};
    }
    const double xs[] = {0, centre.x(), far.x()};
    const double ys[] = {0, centre.y(), far.y()};
    // location % 3 picks the column and location / 3 the row, with index 0 being the zero edge;
    // for example 5 gives the far x and the centred y.
    return {xs[location % 3], ys[location / 3]};
}

QPointF textAnchor(int location, int canvasWidth, int canvasHeight, QSizeF box)
{
    // The canvas is halved with integer division: a 101-wide canvas with a 40-wide box gives 50 -
    // 20 = 30, not 30.5.
    const QPointF centre(canvasWidth / 2 - box.width() * 0.5,
                         canvasHeight / 2 - box.height() * 0.5);
    return anchorPoint(location, centre,
                       QPointF(canvasWidth - box.width(), canvasHeight - box.height()));
}

QPointF imageAnchor(int location, int canvasWidth, int canvasHeight, QSize size)
{
    // Here the image half is truncated instead: a 100-wide canvas and a 41-wide image give 50 - 20
    // = 30 rather than 29.5.
    const QPointF centre(canvasWidth * 0.5 - size.width() / 2,
                         canvasHeight * 0.5 - size.height() / 2);
    return anchorPoint(location, centre,
                       QPointF(canvasWidth - size.width(), canvasHeight - size.height()));
}

QPointF pageAnchor(int location, QSizeF page, QSizeF box)
{
    const QPointF centre(page.width() * 0.5 - box.width() * 0.5,
                         page.height() * 0.5 - box.height() * 0.5);
    return anchorPoint(location, centre,
                       QPointF(page.width() - box.width(), page.height() - box.height()));
}

ImagePlacement pageImagePlacement(const config::LayerSettings& layer, QSizeF pixelSize, QSizeF page,
                                  double scaleFactor)
{
    // Zero, negative, NaN and infinite scales all fall back to 1, so the divisions below stay
    // finite.
    if (!(scaleFactor > 0) || !std::isfinite(scaleFactor)) {
        scaleFactor = 1.0;
    }
    ImagePlacement p;
    // For example, 400 x 200 pixels at 50 percent and scale 2 give 100 x 50 points.
    const double w = pixelSize.width() * layer.ImgSizePercent / 100 / scaleFactor;
    const double h = pixelSize.height() * layer.ImgSizePercent / 100 / scaleFactor;
    p.size = QSizeF(w, h);
    // The page size at single precision, as images have always been placed.
    const QSizeF measuredPage(double(float(page.width())), double(float(page.height())));
    p.anchor = pageAnchor(layer.ImageLocation, measuredPage, QSizeF(w, h));
    p.anchor += QPointF(layer.ImageOffsetH, layer.ImageOffsetV);
    p.angle = layer.ImageRotation;
    return p;
}

TileGrid tileGrid(QSizeF canvas, QSizeF box)
{
    TileGrid grid;
    // A 1000 x 500 canvas with a 90 x 40 box gives 10 rows and 10 columns, placed 190 apart
    // horizontally and 95 vertically.
    grid.rows = qint64(std::trunc(canvas.height() / (box.height() + 10)));
    grid.cols = qint64(std::trunc(canvas.width() / (box.width() + 10)));
    grid.stepX = box.width() + 100;
    grid.stepY = box.height() + 55;
    return grid;
}

TileGrid limitTiles(TileGrid grid)
{
    double rows = double(grid.rows);
    double columns = double(grid.cols);
    // Example: 500 rows by 5000 columns exceeds the cap; side is 1000 and rows are below it, so
    // columns become 2000. When both exceed the side, the grid becomes 1000 x 1000.
    if (rows * columns > kMaxPatternTiles) {
        const double side = std::sqrt(kMaxPatternTiles);
        if (rows < side) {
            columns = std::floor(kMaxPatternTiles / rows);
        } else if (columns < side) {
            rows = std::floor(kMaxPatternTiles / columns);
        } else {
            rows = columns = side;
        }
    }
    grid.rows = qint64(rows);
    grid.cols = qint64(columns);
    return grid;
}

QPointF extrusionStep(int position)
{
    switch (position) {
    case 0:
        return {-1, -1};
    case 1:
        return {1, -1};
    case 2:
        return {-1, 1};
    case 3:
        return {1, 1};
    default:
        return {};
    }
}

} // namespace ikm::render
