#include "app/PreviewCanvas.h"

#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace ikm::app {

PreviewCanvas::PreviewCanvas(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

QRect PreviewCanvas::pictureRect() const
{
    const qreal ratio = devicePixelRatioF();
    return {0, 0, int(std::floor(width() * ratio)), int(std::floor(height() * ratio))};
}

void PreviewCanvas::paintImage(const QImage& image, const QRect&)
{
    m_picture = image;
    update();
}

void PreviewCanvas::setPlaceholderText(const QString& text)
{
    m_placeholder = text;
    update();
}

QSize PreviewCanvas::sizeHint() const
{
    return {440, 620}; // about an A4 page
}

QSize PreviewCanvas::minimumSizeHint() const
{
    return {200, 280};
}

void PreviewCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Mid));
    if (!m_picture.isNull()) {
        // Centred in the current size, so an older picture stays in place
        // while a resize waits for its redraw.
        const qreal ratio = devicePixelRatioF();
        const QRect area = pictureRect();
        QImage shown = m_picture;
        shown.setDevicePixelRatio(ratio);
        const int left = (area.width() - m_picture.width()) / 2;
        const int top = (area.height() - m_picture.height()) / 2;
        painter.drawImage(QPointF(left / ratio, top / ratio), shown);
        return;
    }
    if (!m_placeholder.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                         m_placeholder);
    }
}

void PreviewCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

} // namespace ikm::app
