/*
 * Reads a layer's image file and scales every pixel's alpha by the layer's transparency
 * percentage, asks render::pageImagePlacement where such an image lands on a page, and draws a
 * PdfImage into a PdfCanvas turned about the placement's anchor. The three functions share no
 * state.
 */
#include "engine/ImageLayer.h"

#include "render/LayerGeometry.h"

#include <QFileInfo>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace ikm::engine {

using pdf::PdfCanvas;
using pdf::PdfImage;

Result<QImage> DrawTmpTransparentImg(const config::LayerSettings& layer)
{
    const QString& path = layer.ImagePathName;
    if (!QFileInfo(path).isFile()) {
        return Result<QImage>::failure(QStringLiteral("image not found: %1").arg(path));
    }
    QImageReader reader(path);
    // Pixels as the file stores them: a camera's rotation tag is ignored.
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull()) {
        return Result<QImage>::failure(
            QStringLiteral("cannot read image %1: %2").arg(path, reader.errorString()));
    }
    // Format_ARGB32 keeps alpha unpremultiplied, so changing the top byte alone changes opacity
    // without touching the colour bytes.
    image = image.convertToFormat(QImage::Format_ARGB32);
    // ImageTransparency 100 leaves the pixels as read; 40 turns an alpha of 255 into lround(255 *
    // 0.4) = 102.
    const float t = float(layer.ImageTransparency / 100.0);
    if (t != 1.0f) {
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int a = int(std::lround(qAlpha(line[x]) * t));
                // Keeps the RGB bytes and replaces only the alpha byte; the clamp holds
                // percentages above 100 or below 0 to 0..255.
                line[x] = (line[x] & 0x00FFFFFFu) | (QRgb(std::clamp(a, 0, 255)) << 24);
            }
        }
    }
    return image;
}

ImagePlacement placeLayerImage(const config::LayerSettings& layer, QSizeF pixelSize, QSizeF page,
                               double scaleFactor)
{
    return render::pageImagePlacement(layer, pixelSize, page, scaleFactor);
}

void drawLayerImage(PdfCanvas& canvas, const PdfImage& image, const ImagePlacement& placement)
{
    // A zero width or height would collapse the image, so nothing is emitted.
    if (image.isNull() || placement.size.width() == 0 || placement.size.height() == 0) {
        return;
    }
    const QPointF& a = placement.anchor;
    // Turns by -angle about the anchor: move the anchor to the origin, rotate, move back, so the
    // image's anchored corner stays where placement put it.
    QTransform turn;
    turn.translate(a.x(), a.y());
    turn.rotate(-placement.angle);
    turn.translate(-a.x(), -a.y());
    // save/restore confine the turn, so later drawing on the canvas is not rotated.
    canvas.save();
    canvas.transform(turn);
    canvas.drawImage(image, QRectF(a, placement.size));
    canvas.restore();
}

} // namespace ikm::engine
