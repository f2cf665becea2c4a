#pragma once

#include "config/JobContext.h"
#include "config/LayerSettings.h"
#include "render/LayerGeometry.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

class QPainter;

namespace ikm::render {

// The picture area that a mode-0 call paints into (the editor's picture
// control). Implemented by the editor; tests implement it over a QImage.
class IPaintTarget
{
public:
    virtual ~IPaintTarget() = default;
    // The area, in the coordinates of the surface that holds it.
    virtual QRect pictureRect() const = 0;
    // Paints `image` unscaled; `target` is its rectangle on that surface
    // (target.size() == image.size()).
    virtual void paintImage(const QImage& image, const QRect& target) = 0;
};

enum WatermarkMode : int {
    kPaintToTarget = 0, // fit into the target's picture area, centred
    kWriteToFile = 1,   // the page's own size, written to the destination
};

// Results of DoWatermark besides 0 (success).
enum WatermarkError : int {
    kWatermarkSourceUnreadable = 1,
    kWatermarkWriteFailed = 2,
    kWatermarkBadArguments = 3,
};

// Size of an image of `image` fitted into `area`, shrinking only and keeping
// the aspect ratio (the larger ratio decides; ties go to the height). Never
// 0 wide or high for a non-empty image; empty for an empty area.
QSize fitPictureSize(QSize image, QSize area);

// Draws every layer of the template ctx.templateName (template folder
// ctx.templateFolder) onto a copy of the page image at `sourcePath`, filling
// ctx.layer layer by layer.
// - kPaintToTarget: the canvas is the page shrunk to fit target's picture
//   area and is painted centred in it; `destinationPath` is unused.
// - kWriteToFile: the canvas has the page's size and replaces
//   `destinationPath` atomically: PNG when its extension is "png" in any
//   case, BMP data otherwise. The folder must exist.
// Layers are drawn in page points, as the PDF output draws them: the page
// image holds ctx.imageScaleFactor pixels per point, so every layer keeps
// its size and place relative to the page at any canvas size; the text size
// comes from ctx.dpiY (DrawLayerTextOnPage, DrawLayerImageOnPage). A missing
// template draws no layer. Returns 0, or a WatermarkError with
// ctx.reason set (nothing is painted or written then).
int DoWatermark(config::JobContext& ctx, int mode, const QString& sourcePath,
                const QString& destinationPath, IPaintTarget* target);

// A layer that a preview draws from memory instead of from its file: the
// template editor's copy, which its background save may not have written
// yet. `settings` null: none.
struct LayerInMemory
{
    QString name; // compared exactly with the template file's layer names
    const config::LayerSettings* settings = nullptr;
};

// As above; the layer `inMemory.name` is taken from `*inMemory.settings` as
// LoadLayerConf00 would read it back from its file (an empty text becomes
// " "), every other layer from its file.
int DoWatermark(config::JobContext& ctx, int mode, const QString& sourcePath,
                const QString& destinationPath, IPaintTarget* target,
                const LayerInMemory& inMemory);

// Draws the image part of `layer` (nothing when ImagePathName is empty or
// unreadable; the latter is logged): ImgSizePercent of the image's pixel
// size, anchored, offset, turned by ImageRotation degrees counter-clockwise
// about its top-left corner, its alpha scaled by ImageTransparency / 100.
void DrawLayerImage(QPainter& painter, int canvasWidth, int canvasHeight,
                    const config::LayerSettings& layer);

// The image part as the PDF output draws it, on a page of `page` points that
// `painter` maps onto its pixels: render::pageImagePlacement at
// `imageScaleFactor` image pixels per point, nothing when that is empty.
void DrawLayerImageOnPage(QPainter& painter, QSizeF page, const config::LayerSettings& layer,
                          double imageScaleFactor);

} // namespace ikm::render
