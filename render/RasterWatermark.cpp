#include "render/RasterWatermark.h"

#include "config/LayerFiles.h"
#include "render/LayerTextRenderer.h"
#include "support/AtomicFile.h"
#include "support/Log.h"

#include <QColorSpace>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

namespace ikm::render {

namespace {

// Larger pre-scaled copies are left to the painter's own scaling.
constexpr qint64 kMaxPrescalePixels = qint64(64) * 1024 * 1024;

// Reads an image as stored: no orientation tag applied, no colour
// conversion.
QImage readImage(const QString& path, QString* error)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull()) {
        *error = reader.errorString();
        if (error->isEmpty()) {
            *error = QStringLiteral("unreadable image");
        }
        return image;
    }
    image.setColorSpace(QColorSpace());
    return image;
}

// The last page canvas made, before any layer: the editor redraws the same
// page on every change, and decoding and shrinking it costs more than
// drawing the layers. A changed file (size or time) is read again.
struct PageCache
{
    QString path;
    qint64 fileSize = -1;
    QDateTime modified;
    QSize size;
    QImage canvas;
};

std::mutex g_pageCacheMutex;
PageCache g_pageCache;

// The page at `path` shrunk to fit `area` (its own size when `area` is
// null), premultiplied; `pageSize` receives the page image's own size. Null
// with `error` set when the page cannot be read; null without an error when
// nothing fits.
QImage pageCanvas(const QString& path, const QSize* area, QSize* pageSize, QString* error)
{
    const QFileInfo info(path);
    const QString key = info.absoluteFilePath();
    const qint64 fileSize = info.size();
    const QDateTime modified = info.lastModified();
    {
        std::lock_guard lock(g_pageCacheMutex);
        const PageCache& c = g_pageCache;
        if (info.isFile() && c.path == key && c.fileSize == fileSize && c.modified == modified &&
            c.canvas.size() == (area ? fitPictureSize(c.size, *area) : c.size)) {
            *pageSize = c.size;
            return c.canvas;
        }
    }
    const QImage source = readImage(path, error);
    if (source.isNull()) {
        return {};
    }
    *pageSize = source.size();
    const QSize size = area ? fitPictureSize(source.size(), *area) : source.size();
    if (size.isEmpty()) {
        return {};
    }
    // Painting is fastest premultiplied and gives the same pixels on an
    // opaque page.
    QImage canvas = size == source.size()
                        ? source
                        : source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    canvas.convertTo(QImage::Format_ARGB32_Premultiplied);
    std::lock_guard lock(g_pageCacheMutex);
    g_pageCache = {key, fileSize, modified, source.size(), canvas};
    return canvas;
}

int truncToInt(double v)
{
    return int(std::clamp(std::trunc(v), double(INT_MIN), double(INT_MAX)));
}

// Canvas pixels per page point: the page image holds ctx.imageScaleFactor
// pixels per point, and the canvas may be a shrunk copy of it. The fitted
// side is exact, the other one truncated, so the larger ratio is the scale.
double canvasPixelsPerPoint(const config::JobContext& ctx, QSize pageImage, QSize canvas)
{
    double factor = ctx.imageScaleFactor;
    if (!(factor > 0) || !std::isfinite(factor)) {
        factor = 1.0;
    }
    return factor * std::max(double(canvas.width()) / pageImage.width(),
                             double(canvas.height()) / pageImage.height());
}

// Draws in page points, as the PDF output does, so every layer keeps its
// size and place relative to the page at any canvas size.
void drawTemplateLayers(QPainter& painter, QSizeF page, config::JobContext& ctx,
                        const LayerInMemory& inMemory)
{
    const QStringList layers = config::readTemplateLayerNames(ctx.templateFolder, ctx.templateName);
    for (const QString& name : layers) {
        if (inMemory.settings != nullptr && name == inMemory.name) {
            ctx.layer = *inMemory.settings;
            if (ctx.layer.textContent.isEmpty()) {
                ctx.layer.textContent = QStringLiteral(" ");
            }
        } else {
            config::LoadLayerConf00(ctx.templateFolder, name, ctx.layer);
        }
        DrawLayerTextOnPage(painter, page, ctx.layer, ctx.dpiY);
        DrawLayerImageOnPage(painter, page, ctx.layer, ctx.imageScaleFactor);
    }
}

bool writeImage(const QImage& image, const QString& path, QString* error)
{
    const bool png = QFileInfo(path).suffix().compare(u"png", Qt::CaseInsensitive) == 0;
    // Written beside the destination and renamed into place, so a failed
    // write never leaves a partial file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QImageWriter writer(&file, png ? QByteArrayLiteral("png") : QByteArrayLiteral("bmp"));
    if (!writer.write(image)) {
        *error = writer.errorString();
        file.cancelWriting();
        return false;
    }
    const Result<void> committed = support::commitSaveFile(file);
    if (!committed) {
        *error = committed.reason();
        return false;
    }
    return true;
}

int fail(config::JobContext& ctx, int code, const QString& reason)
{
    ctx.reason = reason;
    support::LogToFile(support::kLogError, "%s", qUtf8Printable(reason));
    return code;
}

} // namespace

QSize fitPictureSize(QSize image, QSize area)
{
    if (area.width() <= 0 || area.height() <= 0 || image.isEmpty()) {
        return {};
    }
    const double rx = double(image.width()) / area.width();
    const double ry = double(image.height()) / area.height();
    if (rx < 1 && ry < 1) {
        return image;
    }
    // A very thin page still gets one row or column.
    if (rx > ry) {
        return {area.width(), std::max(1, int(image.height() / rx))};
    }
    return {std::max(1, int(image.width() / ry)), area.height()};
}

int DoWatermark(config::JobContext& ctx, int mode, const QString& sourcePath,
                const QString& destinationPath, IPaintTarget* target)
{
    return DoWatermark(ctx, mode, sourcePath, destinationPath, target, LayerInMemory{});
}

int DoWatermark(config::JobContext& ctx, int mode, const QString& sourcePath,
                const QString& destinationPath, IPaintTarget* target, const LayerInMemory& inMemory)
{
    if ((mode != kPaintToTarget && mode != kWriteToFile) ||
        (mode == kPaintToTarget && target == nullptr)) {
        return fail(ctx, kWatermarkBadArguments,
                    QStringLiteral("preview: no picture area or unknown mode %1").arg(mode));
    }
    QString error;
    QRect area;
    QSize areaSize;
    if (mode == kPaintToTarget) {
        area = target->pictureRect();
        areaSize = area.size();
    }
    QSize pageImageSize;
    QImage canvas = pageCanvas(sourcePath, mode == kPaintToTarget ? &areaSize : nullptr,
                               &pageImageSize, &error);
    if (canvas.isNull()) {
        if (error.isEmpty()) {
            return 0; // nothing to paint into
        }
        return fail(ctx, kWatermarkSourceUnreadable,
                    QStringLiteral("cannot read page image %1: %2").arg(sourcePath, error));
    }
    const QSize size = canvas.size();
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double scale = canvasPixelsPerPoint(ctx, pageImageSize, size);
        painter.scale(scale, scale);
        drawTemplateLayers(painter, QSizeF(size.width() / scale, size.height() / scale), ctx,
                           inMemory);
    }
    canvas.convertTo(QImage::Format_ARGB32);

    if (mode == kPaintToTarget) {
        const QPoint at(area.left() + (area.width() - size.width()) / 2,
                        area.top() + (area.height() - size.height()) / 2);
        target->paintImage(canvas, QRect(at, size));
        return 0;
    }
    if (!writeImage(canvas, destinationPath, &error)) {
        return fail(ctx, kWatermarkWriteFailed,
                    QStringLiteral("cannot write %1: %2").arg(destinationPath, error));
    }
    return 0;
}

namespace {

// Reads the layer's image, logging why when it cannot.
QImage layerImage(const config::LayerSettings& layer)
{
    QString error;
    QImage image = readImage(layer.ImagePathName, &error);
    if (image.isNull()) {
        support::LogToFile(support::kLogError, "cannot read watermark image %s: %s",
                           qUtf8Printable(layer.ImagePathName), qUtf8Printable(error));
    }
    return image;
}

// Draws `image` into `rect` turned by `angle` degrees (counter-clockwise as
// seen) about `pivot`, its alpha scaled by `opacity`.
void paintImage(QPainter& painter, QImage image, const QRectF& rect, QPointF pivot, double angle,
                double opacity)
{
    painter.save();
    painter.translate(pivot);
    painter.rotate(-angle);
    painter.translate(-pivot);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scales the image's own alpha, as a colour matrix would.
    painter.setOpacity(opacity);
    // Area-averaged shrinking looks better than the painter's bilinear
    // sampling.
    const double scale = std::sqrt(std::abs(painter.deviceTransform().determinant()));
    const double w = std::ceil(rect.width() * scale);
    const double h = std::ceil(rect.height() * scale);
    if (w >= 1 && h >= 1 && w * h <= double(kMaxPrescalePixels) && w < image.width()) {
        image =
            image.scaled(QSize(int(w), int(h)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    painter.drawImage(rect, image);
    painter.restore();
}

double imageOpacity(const config::LayerSettings& layer)
{
    return std::clamp(layer.ImageTransparency / 100.0, 0.0, 1.0);
}

} // namespace

void DrawLayerImage(QPainter& painter, int canvasWidth, int canvasHeight,
                    const config::LayerSettings& layer)
{
    if (layer.ImagePathName.isEmpty()) {
        return;
    }
    const QImage image = layerImage(layer);
    if (image.isNull()) {
        return;
    }
    // 64-bit: the percentage comes from a file with no limits.
    const qint64 sw64 = qint64(layer.ImgSizePercent) * image.width() / 100;
    const qint64 sh64 = qint64(layer.ImgSizePercent) * image.height() / 100;
    if (sw64 <= 0 || sh64 <= 0 || sw64 > INT_MAX / 2 || sh64 > INT_MAX / 2) {
        return;
    }
    const QSize drawn{int(sw64), int(sh64)};
    QPointF anchor = imageAnchor(layer.ImageLocation, canvasWidth, canvasHeight, drawn);
    anchor += QPointF(layer.ImageOffsetH, layer.ImageOffsetV);
    const double opacity = imageOpacity(layer);
    if (opacity <= 0) {
        return;
    }
    const QRect rect(QPoint(truncToInt(anchor.x()), truncToInt(anchor.y())), drawn);
    paintImage(painter, image, rect, anchor, layer.ImageRotation, opacity);
}

void DrawLayerImageOnPage(QPainter& painter, QSizeF page, const config::LayerSettings& layer,
                          double imageScaleFactor)
{
    if (layer.ImagePathName.isEmpty() || imageOpacity(layer) <= 0) {
        return;
    }
    const QImage image = layerImage(layer);
    if (image.isNull()) {
        return;
    }
    const ImagePlacement placement =
        pageImagePlacement(layer, QSizeF(image.size()), page, imageScaleFactor);
    const QSizeF size = placement.size;
    if (!(size.width() > 0 && size.height() > 0 && std::isfinite(size.width()) &&
          std::isfinite(size.height()))) {
        return;
    }
    paintImage(painter, image, QRectF(placement.anchor, size), placement.anchor, placement.angle,
               imageOpacity(layer));
}

} // namespace ikm::render
