#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <functional>

class QPainter;

namespace ikm::render {

// Fast raster forms of effects that would otherwise draw one path many
// times. Each returns false, having drawn nothing, when the painter's
// transform is not a turn, an even scale and a shift in device pixels; the
// caller then draws the path the slow way.

// Same pixels as stroking `path` with `color` and round joins at widths
// 1, 2, ..., `thickness` (in the painter's coordinates), one over the other: each pixel takes the
// combined alpha of the strokes that reach it, from its distance to the outline.
bool paintStrokeStack(QPainter& painter, const QPainterPath& path, QColor color, int thickness);

// Fills `path` with `color` once for every shift (in the painter's
// coordinates) for which `wanted` says yes, in order. The glyphs are
// rasterised once and the copies placed as images.
bool paintShiftedCopies(QPainter& painter, const QPainterPath& path, QColor color, qint64 count,
                        const std::function<QPointF(qint64)>& shift,
                        const std::function<bool(qint64)>& wanted);

} // namespace ikm::render
