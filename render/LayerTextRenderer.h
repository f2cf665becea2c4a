#pragma once

#include "config/LayerSettings.h"
#include "render/LayerGeometry.h"

class QPainter;

namespace ikm::render {

// Draws the text part of `layer` onto `painter` (a canvas of W x H pixels):
// shadow, edge, extrusion, solid fill, gradient fill and tiling, in that
// order, all turned by `Rotation` degrees (counter-clockwise on screen)
// about the top-left corner of the text box. Lengths are canvas pixels.
// The painter leaves with the state it had on entry.
void DrawLayerText(QPainter& painter, int canvasWidth, int canvasHeight,
                   const config::LayerSettings& layer);

} // namespace ikm::render
