#pragma once

#include <QColor>
#include <QPoint>
#include <QString>

#include <memory>

class QPainter;

namespace ikm::render::TextDesigner {

// Font style bits, combined with |.
enum FontStyle : int {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8,
};

// A way of drawing a text. `origin` is the top-left corner of the text's
// layout box in the painter's current coordinates; `size` is the em height
// in pixels.
class ITextStrategy
{
public:
    virtual ~ITextStrategy() = default;
    virtual bool DrawString(QPainter& graphics, const QString& family, int style, int size,
                            const QString& text, QPoint origin) = 0;
};

// A soft shadow made of `thickness` outline strokes of widths 1..thickness,
// each composited over the previous ones: darkest on the glyph outlines,
// fading out over thickness / 2 pixels on both sides. With the outline-text
// flag set, the glyphs are then filled once with the text colour.
class DiffusedShadowStrategy : public ITextStrategy
{
public:
    void Init(QColor textColor, QColor outlineColor, int thickness, bool outlineText);
    bool DrawString(QPainter& graphics, const QString& family, int style, int size,
                    const QString& text, QPoint origin) override;

private:
    QColor m_textColor = Qt::black;
    QColor m_outlineColor = Qt::black;
    int m_thickness = 8;
    bool m_outlineText = false;
};

class IOutlineText
{
public:
    virtual ~IOutlineText() = default;
    virtual void SetNullShadow() = 0;
    virtual void EnableShadow(bool enable) = 0;
    virtual void DrawString(QPainter& graphics, const QString& family, int style, int size,
                            const QString& text, QPoint origin) = 0;
};

// Text-effect object; only the shadow effect is used. Owns its strategy.
class OutlineText : public IOutlineText
{
public:
    void SetNullShadow() override;
    void EnableShadow(bool enable) override;
    // Draws the shadow (when enabled and set) with the origin moved by the
    // shadow offset.
    void DrawString(QPainter& graphics, const QString& family, int style, int size,
                    const QString& text, QPoint origin) override;

    // Replaces the shadow strategy with a diffused shadow of `color`, a
    // transparent text colour and the outline-text flag set.
    void DiffusedShadow(QColor color, int thickness, QPoint offset);

private:
    std::unique_ptr<ITextStrategy> m_shadowStrategy;
    QPoint m_shadowOffset;
    bool m_enableShadow = false;
};

} // namespace ikm::render::TextDesigner
