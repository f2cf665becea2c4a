#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>

#include <functional>

// A fully transparent canvas, so every painted pixel can be told apart.
inline QImage clearCanvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Bounding box of the pixels for which `ink` holds; null when none does.
inline QRect inkBounds(
    const QImage& image,
    const std::function<bool(QRgb)>& ink = [](QRgb p) { return qAlpha(p) > 0; })
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (ink(line[x])) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

inline int maxAlpha(const QImage& image)
{
    int best = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            best = qMax(best, qAlpha(image.pixel(x, y)));
        }
    }
    return best;
}

// Alpha-weighted centre of the painted pixels.
inline QPointF inkCentroid(const QImage& image)
{
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double a = qAlpha(image.pixel(x, y));
            sum += a;
            sx += a * (x + 0.5);
            sy += a * (y + 0.5);
        }
    }
    return sum > 0 ? QPointF(sx / sum, sy / sum) : QPointF();
}
