/*
 * Draws a text's shadow: OutlineText holds an optional strategy and an offset, both set by
 * DiffusedShadow, and its DrawString hands the text to that strategy with the origin moved.
 * DiffusedShadowStrategy builds a font from the family, style bits and size, turns the text into a
 * glyph outline path, strokes that path in the outline colour, and then may fill it with the text
 * colour.
 */
#include "render/TextDesigner.h"

#include "render/FontResolver.h"
#include "render/RasterEffects.h"

#include <QPainter>
#include <QPen>

namespace ikm::render::TextDesigner {

void DiffusedShadowStrategy::Init(QColor textColor, QColor outlineColor, int thickness,
                                  bool outlineText)
{
    m_textColor = textColor;
    m_outlineColor = outlineColor;
    m_thickness = thickness;
    m_outlineText = outlineText;
}

bool DiffusedShadowStrategy::DrawString(QPainter& graphics, const QString& family, int style,
                                        int size, const QString& text, QPoint origin)
{
    // A non-positive size draws nothing and returns false; an empty outline path draws nothing but
    // still counts as success.
    if (size <= 0) {
        return false;
    }
    const TextFont font = makeTextFont(
        family, size, (style & FontStyleBold) ? 700 : 400, (style & FontStyleItalic) != 0,
        (style & FontStyleUnderline) != 0, (style & FontStyleStrikeout) != 0);
    const QPainterPath path = textPath(font, text, origin);
    if (path.isEmpty()) {
        return true;
    }
    if (!paintStrokeStack(graphics, path, m_outlineColor, m_thickness)) {
        QPen pen(m_outlineColor);
        pen.setJoinStyle(Qt::RoundJoin);
        // This loop runs only when paintStrokeStack returns false. It strokes widths
        // 1..m_thickness, so a thickness of 3 gives three overlapping strokes and 0 gives none.
        // Round joins keep sharp corners from spiking.
        for (int k = 1; k <= m_thickness; ++k) {
            pen.setWidthF(k);
            graphics.strokePath(path, pen);
        }
    }
    // The fill is skipped for a fully transparent text colour, which is what DiffusedShadow sets,
    // so the shadow is strokes only.
    if (m_outlineText && m_textColor.alpha() != 0) {
        graphics.fillPath(path, m_textColor);
    }
    return true;
}

void OutlineText::SetNullShadow()
{
    m_shadowStrategy.reset();
}

void OutlineText::EnableShadow(bool enable)
{
    m_enableShadow = enable;
}

void OutlineText::DrawString(QPainter& graphics, const QString& family, int style, int size,
                             const QString& text, QPoint origin)
{
    // With no strategy, or with the shadow disabled, nothing at all is drawn.
    if (m_enableShadow && m_shadowStrategy) {
        m_shadowStrategy->DrawString(graphics, family, style, size, text, origin + m_shadowOffset);
    }
}

void OutlineText::DiffusedShadow(QColor color, int thickness, QPoint offset)
{
    auto strategy = std::make_unique<DiffusedShadowStrategy>();
    strategy->Init(QColor(0, 0, 0, 0), color, thickness, true);
    m_shadowStrategy = std::move(strategy);
    m_shadowOffset = offset;
}

} // namespace ikm::render::TextDesigner
