#include "render/RasterEffects.h"

#include <QPaintDevice>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace ikm::render {

namespace {

// A turn plus a shift from the painter's coordinates to device pixels, with
// no window/viewport mapping in between.
// The painter's scale when its transform is a turn, an even scale and a
// shift in device pixels; 0 for anything else (a stretch, a shear, a
// perspective, a window or viewport).
double similarityScale(const QPainter& painter)
{
    const QTransform t = painter.deviceTransform();
    if (t != painter.worldTransform() || t.type() > QTransform::TxRotate) {
        return 0;
    }
    const double sx = std::hypot(t.m11(), t.m12());
    const double sy = std::hypot(t.m21(), t.m22());
    const double dot = t.m11() * t.m21() + t.m12() * t.m22();
    if (!(sx > 0) || !std::isfinite(sx) || std::abs(sx - sy) > 1e-9 * sx ||
        std::abs(dot) > 1e-9 * sx * sy) {
        return 0;
    }
    return sx;
}

QRect deviceRect(const QPainter& painter)
{
    const QPaintDevice* device = painter.device();
    return device ? QRect(0, 0, device->width(), device->height()) : QRect();
}

struct Segment
{
    QPointF a;
    QPointF d; // b - a
    double len2;
};

double distance2(const Segment& s, QPointF p)
{
    const QPointF ap = p - s.a;
    double t = s.len2 > 0 ? (ap.x() * s.d.x() + ap.y() * s.d.y()) / s.len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF q = ap - s.d * t;
    return q.x() * q.x() + q.y() * q.y();
}

std::vector<Segment> outlineSegments(const QPainterPath& devicePath)
{
    // Flattened at 8x so the curves stay within a small fraction of a pixel.
    constexpr double kFine = 8.0;
    const QTransform up = QTransform::fromScale(kFine, kFine);
    std::vector<Segment> segments;
    for (const QPolygonF& polygon : up.map(devicePath).toSubpathPolygons()) {
        for (qsizetype i = 0; i + 1 < polygon.size(); ++i) {
            const QPointF a = polygon.at(i) / kFine;
            const QPointF d = polygon.at(i + 1) / kFine - a;
            segments.push_back({a, d, d.x() * d.x() + d.y() * d.y()});
        }
    }
    return segments;
}

// Index of the nearest outline segment for every pixel centre of `area`:
// exact near the outline, then carried outwards by two sweeps over the
// neighbours (each candidate measured exactly).
std::vector<int> nearestSegments(const std::vector<Segment>& segments, const QRect& area,
                                 std::vector<float>& dist)
{
    const int w = area.width();
    const int h = area.height();
    std::vector<int> nearest(std::size_t(w) * h, -1);
    dist.assign(std::size_t(w) * h, std::numeric_limits<float>::infinity());
    auto centre = [&](int x, int y) {
        return QPointF(area.left() + x + 0.5, area.top() + y + 0.5);
    };
    auto consider = [&](int x, int y, int seg) {
        const std::size_t i = std::size_t(y) * w + x;
        const float d = float(distance2(segments[std::size_t(seg)], centre(x, y)));
        if (d < dist[i]) {
            dist[i] = d;
            nearest[i] = seg;
        }
    };
    for (int s = 0; s < int(segments.size()); ++s) {
        const Segment& seg = segments[std::size_t(s)];
        const QRectF box = QRectF(seg.a, seg.a + seg.d).normalized().adjusted(-2, -2, 2, 2);
        const int x0 = std::max(0, int(std::floor(box.left())) - area.left());
        const int x1 = std::min(w - 1, int(std::ceil(box.right())) - area.left());
        const int y0 = std::max(0, int(std::floor(box.top())) - area.top());
        const int y1 = std::min(h - 1, int(std::ceil(box.bottom())) - area.top());
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                consider(x, y, s);
            }
        }
    }
    auto pull = [&](int x, int y, int nx, int ny) {
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) {
            return;
        }
        const int seg = nearest[std::size_t(ny) * w + nx];
        if (seg >= 0 && seg != nearest[std::size_t(y) * w + x]) {
            consider(x, y, seg);
        }
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            pull(x, y, x - 1, y);
            pull(x, y, x - 1, y - 1);
            pull(x, y, x, y - 1);
            pull(x, y, x + 1, y - 1);
        }
        for (int x = w - 1; x >= 0; --x) {
            pull(x, y, x + 1, y);
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        for (int x = w - 1; x >= 0; --x) {
            pull(x, y, x + 1, y);
            pull(x, y, x + 1, y + 1);
            pull(x, y, x, y + 1);
            pull(x, y, x - 1, y + 1);
        }
        for (int x = 0; x < w; ++x) {
            pull(x, y, x - 1, y);
        }
    }
    return nearest;
}

} // namespace

bool paintStrokeStack(QPainter& painter, const QPainterPath& path, QColor color, int thickness)
{
    const double scale = similarityScale(painter);
    if (scale <= 0) {
        return false;
    }
    if (thickness <= 0 || color.alpha() == 0 || path.isEmpty()) {
        return true;
    }
    const QPainterPath devicePath = painter.deviceTransform().map(path);
    // A stroke of width k (k * scale device pixels) covers a pixel whose
    // centre lies d from the outline by about its overlap with the band
    // within k * scale / 2 of the outline.
    const double reach = thickness * scale / 2.0 + 0.5;
    const QRect area = devicePath.boundingRect()
                           .adjusted(-reach - 1, -reach - 1, reach + 1, reach + 1)
                           .toAlignedRect()
                           .intersected(deviceRect(painter));
    if (area.isEmpty()) {
        return true;
    }
    const std::vector<Segment> segments = outlineSegments(devicePath);
    if (segments.empty()) {
        return true;
    }
    std::vector<float> dist2;
    nearestSegments(segments, area, dist2);

    // Combined alpha by distance, in steps of 1/32 pixel.
    constexpr int kSteps = 32;
    const double maxD = std::min(reach, std::hypot(area.width(), area.height()) + 1.0);
    const int lutSize = int(std::ceil(maxD * kSteps)) + 2;
    std::vector<double> lut(std::size_t(lutSize), 0.0);
    const double a = color.alphaF();
    for (int i = 0; i < lutSize; ++i) {
        const double d = double(i) / kSteps;
        // Narrower strokes do not reach the pixel; from the first one that
        // covers it fully, the rest multiply in as a power.
        double clear = 1.0;
        for (qint64 k = std::max<qint64>(1, qint64(std::floor((2 * d - 1) / scale)) + 1);
             k <= thickness; ++k) {
            // The pixel's overlap with the stroke's band: a stroke under a
            // pixel wide covers a pixel on the outline only partly.
            const double half = k * scale / 2.0;
            const double cover =
                std::clamp(std::min(d + 0.5, half) - std::max(d - 0.5, -half), 0.0, 1.0);
            if (cover >= 1.0) {
                clear *= std::pow(1 - a, double(thickness - k + 1));
                break;
            }
            clear *= 1 - a * cover;
        }
        lut[std::size_t(i)] = 1 - clear;
    }

    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < area.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            const double d = std::sqrt(double(dist2[std::size_t(y) * area.width() + x]));
            const int i = d < maxD ? int(d * kSteps + 0.5) : lutSize - 1;
            const double alpha = lut[std::size_t(std::min(i, lutSize - 1))];
            line[x] = qPremultiply(
                qRgba(color.red(), color.green(), color.blue(), int(alpha * 255 + 0.5)));
        }
    }
    painter.save();
    painter.setWorldTransform(QTransform());
    painter.drawImage(area.topLeft(), layer);
    painter.restore();
    return true;
}

bool paintShiftedCopies(QPainter& painter, const QPainterPath& path, QColor color, qint64 count,
                        const std::function<QPointF(qint64)>& shift,
                        const std::function<bool(qint64)>& wanted)
{
    if (similarityScale(painter) <= 0) {
        return false;
    }
    const QTransform toDevice = painter.deviceTransform();
    const QPainterPath devicePath = toDevice.map(path);
    const QRect bounds = devicePath.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1);
    const QRect device = deviceRect(painter);
    // A glyph image far larger than the canvas is not worth making.
    if (bounds.isEmpty() || qint64(bounds.width()) * bounds.height() >
                                4 * qint64(std::max(1, device.width())) * device.height()) {
        return false;
    }
    // Copies land on whole pixels plus a quarter-pixel phase; each phase is
    // rasterised once, so edges stay within 1/8 pixel of a real fill.
    constexpr int kPhases = 4;
    std::array<QImage, kPhases * kPhases> phases;
    auto glyphsAt = [&](int px, int py) -> const QImage& {
        QImage& image = phases[std::size_t(py * kPhases + px)];
        if (image.isNull()) {
            image = QImage(bounds.size() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(QPointF(-bounds.topLeft()) + QPointF(px, py) / kPhases);
            p.fillPath(devicePath, color);
        }
        return image;
    };
    const QPointF origin = toDevice.map(QPointF(0, 0));
    painter.save();
    painter.setWorldTransform(QTransform());
    for (qint64 i = 0; i < count; ++i) {
        if (!wanted(i)) {
            continue;
        }
        const QPointF at = QPointF(bounds.topLeft()) + toDevice.map(shift(i)) - origin;
        const double qx = std::round(at.x() * kPhases);
        const double qy = std::round(at.y() * kPhases);
        const double wx = std::floor(qx / kPhases);
        const double wy = std::floor(qy / kPhases);
        if (std::abs(wx) > 1e8 || std::abs(wy) > 1e8) {
            continue; // far off any canvas
        }
        const QImage& glyphs = glyphsAt(int(qx - wx * kPhases), int(qy - wy * kPhases));
        painter.drawImage(QPoint(int(wx), int(wy)), glyphs);
    }
    painter.restore();
    return true;
}

} // namespace ikm::render
