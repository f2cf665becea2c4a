#pragma once

#include <QColor>
#include <QPointF>
#include <QSize>
#include <QSizeF>

#include <cstdint>

namespace ikm::config {
struct LayerSettings;
}

namespace ikm::render {

// Where a layer's pieces go and in which colours: shared by the raster
// drawing (render/) and the PDF drawing (engine/PdfWatermark.cpp). Where the
// two deliberately differ (README-developer.md, "Raster and PDF drawing"),
// the difference is a separate named function here, never a second copy.

// ARGB colour of a COLORREF with alpha `alpha`: only its low 8 bits count
// (the raster drawing).
QColor layerColor(std::uint32_t colorRef, int alpha);
// The same with `alpha` clamped into 0..255 (the PDF drawing).
QColor layerColorClamped(std::uint32_t colorRef, int alpha);

// Top-left corner of a box for anchor code `location` (0..8 in reading
// order: left/centre/right, then top/centre/bottom). `centre` holds the
// centred x and y, `far` the right- and bottom-aligned ones. Any other code
// gives the origin.
QPointF anchorPoint(int location, QPointF centre, QPointF far);

// Raster text: a text box of `box` on a W x H canvas, before the offsets.
// Half the canvas is an integer division, half the box exact.
QPointF textAnchor(int location, int canvasWidth, int canvasHeight, QSizeF box);

// Raster image: an image drawn at `size` on a W x H canvas, before the
// offsets. Half the image is an integer division, half the canvas exact.
QPointF imageAnchor(int location, int canvasWidth, int canvasHeight, QSize size);

// PDF text and image: a box of `box` on a page of `page` (points), before
// the offsets. Both halves exact: page * 0.5 - box * 0.5.
QPointF pageAnchor(int location, QSizeF page, QSizeF box);

// Where a layer's image goes on a page of `page` points: ImgSizePercent of
// its pixel size at `scaleFactor` image pixels per point (1.0 when not > 0),
// anchored with both halves exact, then offset; turned by `angle` degrees
// (counter-clockwise as seen) about `anchor`. The PDF places images so, and
// the previews, drawn in page points, follow it.
struct ImagePlacement
{
    QPointF anchor;   // top-left corner before turning, offsets included
    QSizeF size;      // points
    double angle = 0; // degrees, counter-clockwise as seen, about `anchor`
};
ImagePlacement pageImagePlacement(const config::LayerSettings& layer, QSizeF pixelSize, QSizeF page,
                                  double scaleFactor);

// The grid of the tiling effect on a canvas of `canvas` for a text box of
// `box`: rows = trunc(H / (h + 10)), cols = trunc(W / (w + 10)), tiles every
// (w + 100, h + 55) from the canvas origin, so later tiles may lie outside
// the canvas.
struct TileGrid
{
    qint64 rows = 0;
    qint64 cols = 0;
    double stepX = 0;
    double stepY = 0;
    QPointF origin(qint64 row, qint64 col) const
    {
        return {double(col) * stepX, double(row) * stepY};
    }
};
TileGrid tileGrid(QSizeF canvas, QSizeF box);

// Tiles of one layer on one page, at most: a 14400-point page tiled with
// 12-point text needs some 300,000.
inline constexpr double kMaxPatternTiles = 1e6;
// A giant page (a large UserUnit) would ask for billions of tiles: the grid
// keeps its spacing and loses rows or columns down to kMaxPatternTiles.
TileGrid limitTiles(TileGrid grid);

// Unit direction of the extrusion copies for `TDTextPos` 0..3 (up-left,
// up-right, down-left, down-right); (0, 0) for any other code, which draws
// no extrusion.
QPointF extrusionStep(int position);
// Shift of extrusion copy `copy` (0, 1, ...): the nearest lies two steps away.
inline QPointF extrusionOffset(QPointF step, qint64 copy)
{
    return step * double(copy + 2);
}

} // namespace ikm::render
