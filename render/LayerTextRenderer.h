#pragma once

#include "config/LayerSettings.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>

#include <cstdint>

class QPainter;

namespace ikm::render {

// ARGB colour of a COLORREF with alpha `alpha` (only its low 8 bits count).
QColor layerColor(std::uint32_t colorRef, int alpha);

// Top-left corner of a box for anchor code `location` (0..8 in reading
// order: left/centre/right, then top/centre/bottom). `centre` holds the
// centred x and y, `far` the right- and bottom-aligned ones. Any other code
// gives the origin.
QPointF anchorPoint(int location, QPointF centre, QPointF far);

// Top-left corner of a text box of `box` on a W x H canvas for anchor code
// `location` (0..8, reading order; any other code gives the origin), before
// the offsets. Half the canvas is an integer division.
QPointF textAnchor(int location, int canvasWidth, int canvasHeight, QSizeF box);

// The grid of the tiling effect on a W x H canvas for a text box of `box`:
// rows = trunc(H / (h + 10)), cols = trunc(W / (w + 10)), tiles every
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
TileGrid tileGrid(int canvasWidth, int canvasHeight, QSizeF box);

// Draws the text part of `layer` onto `painter` (a canvas of W x H pixels):
// shadow, edge, extrusion, solid fill, gradient fill and tiling, in that
// order, all turned by `Rotation` degrees (counter-clockwise on screen)
// about the top-left corner of the text box. Lengths are canvas pixels.
// The painter leaves with the state it had on entry.
void DrawLayerText(QPainter& painter, int canvasWidth, int canvasHeight,
                   const config::LayerSettings& layer);

} // namespace ikm::render
