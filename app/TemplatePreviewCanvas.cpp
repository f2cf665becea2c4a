/*
 * Keeps the last image the renderer hands to paintImage and paints it centred at its own size over
 * a Mid-coloured fill; with no image it shows the placeholder text, wrapped inside a 12-pixel
 * margin. pictureRect reports the whole widget as the area to render for, and every resize emits
 * resized after the base handling.
 */
#include "app/TemplatePreviewCanvas.h"

#include <QPainter>
#include <QResizeEvent>

namespace ikm::app {

TemplatePreviewCanvas::TemplatePreviewCanvas(QWidget* parent) : QWidget(parent)
{
    // Every paint fills the whole rectangle first, so Qt need not erase the background beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

QRect TemplatePreviewCanvas::pictureRect() const
{
    return rect();
}

void TemplatePreviewCanvas::paintImage(const QImage& image, const QRect&)
{
    // The target rectangle is ignored; the image is stored unscaled, and a null image makes the
    // placeholder show instead.
    m_picture = image;
    update();
}

void TemplatePreviewCanvas::setPlaceholderText(const QString& text)
{
    m_placeholder = text;
    update();
}

QSize TemplatePreviewCanvas::sizeHint() const
{
    return {440, 620}; // about an A4 page
}

QSize TemplatePreviewCanvas::minimumSizeHint() const
{
    return {200, 280};
}

void TemplatePreviewCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Mid));
    if (!m_picture.isNull()) {
        // Centred in the current size, so an older picture stays in place
        // while a resize waits for its redraw.
        const int left = (width() - m_picture.width()) / 2;
        // E.g. a 440 x 620 picture in a 500 x 600 widget lands at (30, -10): a larger picture gets
        // a negative offset and is clipped evenly on both sides.
        const int top = (height() - m_picture.height()) / 2;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QPoint(left, top), m_picture);
        return;
    }
    if (!m_placeholder.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                         m_placeholder);
    }
}

void TemplatePreviewCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

} // namespace ikm::app
