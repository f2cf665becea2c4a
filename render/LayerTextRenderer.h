#pragma once

#include "config/LayerSettings.h"
#include "render/LayerGeometry.h"

#include <QSizeF>

class QPainter;

namespace ikm::render {

// Draws the text part of `layer` onto `painter` (a canvas of W x H pixels):
// shadow, edge, extrusion, solid fill, gradient fill and tiling, in that
// order, all turned by `Rotation` degrees (counter-clockwise on screen)
// about the top-left corner of the text box. Lengths are canvas pixels.
// The painter leaves with the state it had on entry.
void DrawLayerText(QPainter& painter, int canvasWidth, int canvasHeight,
                   const config::LayerSettings& layer);

// The text part as the PDF output draws it, on a page of `page` points that
// `painter` maps onto its pixels: every length of the layer is in points,
// the em size is the PDF's point size for a screen of `dpiY` (its absolute
// value; weight and slant stay as the raster drawing has them), and centred
// anchors halve page and box exactly. A point size of 0 draws nothing.
void DrawLayerTextOnPage(QPainter& painter, QSizeF page, const config::LayerSettings& layer,
                         double dpiY);

} // namespace ikm::render
