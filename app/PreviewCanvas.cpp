#include "app/PreviewCanvas.h"

#include <QPainter>

namespace ikm::app {

namespace {

// After a resize the smooth rescaling waits this long, so that a window
// being dragged larger redraws quickly and the final size is drawn sharp.
constexpr int kRescaleDelayMs = 10;

} // namespace

QRect fitPreviewRect(QSize image, QSize box, double scale)
{
    if (image.isEmpty() || box.isEmpty() || scale <= 0) {
        return {};
    }
    int w = static_cast<int>(image.width() / scale);
    int h = static_cast<int>(image.height() / scale);
    const int bw = box.width();
    const int bh = box.height();
    const float rw = static_cast<float>(w) / static_cast<float>(bw);
    const float rh = static_cast<float>(h) / static_cast<float>(bh);
    if (rw >= 1.0f || rh >= 1.0f) {
        if (rw > rh) {
            w = bw;
            h = static_cast<int>(static_cast<float>(h) / rw);
        } else {
            h = bh;
            w = static_cast<int>(static_cast<float>(w) / rh);
        }
    }
    // A sliver of an image still shows as one pixel.
    w = qMax(w, 1);
    h = qMax(h, 1);
    return {(bw - w) / 2, (bh - h) / 2, w, h};
}

PreviewCanvas::PreviewCanvas(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_rescaleTimer.setSingleShot(true);
    m_rescaleTimer.setInterval(kRescaleDelayMs);
    connect(&m_rescaleTimer, &QTimer::timeout, this, [this] {
        rescale();
        update();
    });
}

void PreviewCanvas::showMessage(const QString& text)
{
    m_message = text;
    m_image = QImage();
    m_scaled = QPixmap();
    update();
}

void PreviewCanvas::showImage(const QImage& image)
{
    m_message.clear();
    m_image = image;
    rescale();
    update();
}

QRect PreviewCanvas::imageRect() const
{
    const QRect box = contentsRect();
    const QRect fitted = fitPreviewRect(m_image.size(), box.size(), devicePixelRatioF());
    return fitted.isEmpty() ? QRect() : fitted.translated(box.topLeft());
}

QSize PreviewCanvas::sizeHint() const
{
    // A portrait page at a comfortable reading size.
    const int unit = fontMetrics().height();
    return {unit * 30, unit * 40};
}

QSize PreviewCanvas::minimumSizeHint() const
{
    const int unit = fontMetrics().height();
    return {unit * 12, unit * 12};
}

void PreviewCanvas::rescale()
{
    const QRect target = imageRect();
    if (target.isEmpty()) {
        m_scaled = QPixmap();
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    m_scaled =
        QPixmap::fromImage(pixels == m_image.size() ? m_image
                                                    : m_image.scaled(pixels, Qt::IgnoreAspectRatio,
                                                                     Qt::SmoothTransformation));
    m_scaled.setDevicePixelRatio(ratio);
}

void PreviewCanvas::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (!m_image.isNull()) {
        m_rescaleTimer.start();
    }
}

void PreviewCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // A backdrop a shade darker than the window sets a white page apart,
    // in light and dark palettes alike.
    painter.fillRect(contentsRect(), palette().color(QPalette::Window).darker(112));
    painter.end();
    QFrame::paintEvent(event);
    painter.begin(this);
    if (!m_image.isNull()) {
        const QRect target = imageRect();
        // The page's own edge, which a white page on a light background lacks.
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(target.adjusted(-1, -1, 0, 0));
        if (m_scaled.deviceIndependentSize().toSize() == target.size()) {
            painter.drawPixmap(target.topLeft(), m_scaled);
        } else {
            // Between a resize and the smooth rescale.
            painter.drawImage(target, m_image);
        }
        return;
    }
    if (!m_message.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        const int margin = fontMetrics().height();
        painter.drawText(contentsRect().adjusted(margin, margin, -margin, -margin),
                         Qt::AlignCenter | Qt::TextWordWrap, m_message);
    }
}

} // namespace ikm::app

#include "moc_PreviewCanvas.cpp"
