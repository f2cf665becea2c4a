#pragma once

#include "config/LayerSettings.h"
#include "pdf/PdfCanvas.h"
#include "render/LayerGeometry.h"
#include "support/Result.h"

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>

namespace ikm::engine {

// The layer's image (ImagePathName) as stored in its file - orientation
// tags are not applied - with every pixel's alpha multiplied by
// ImageTransparency / 100. Straight (not premultiplied) ARGB. Fails with a
// reason when the file is missing or cannot be decoded.
Result<QImage> DrawTmpTransparentImg(const config::LayerSettings& layer);

using render::ImagePlacement;
// Where a layer's image goes on a page of `page` size (points);
// render::pageImagePlacement.
ImagePlacement placeLayerImage(const config::LayerSettings& layer, QSizeF pixelSize, QSizeF page,
                               double scaleFactor);

// Draws `image` where `placement` says; an empty box draws nothing.
void drawLayerImage(pdf::PdfCanvas& canvas, const pdf::PdfImage& image,
                    const ImagePlacement& placement);

} // namespace ikm::engine
