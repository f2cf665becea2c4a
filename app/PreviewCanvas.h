#pragma once

#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QTimer>

namespace ikm::app {

// Where a preview image of `image` pixels is drawn in a box of `box`
// device-independent pixels on a screen with `scale` device pixels per
// device-independent pixel: the image keeps one image pixel per device pixel
// when it fits; otherwise it shrinks, keeping its aspect ratio, until the
// side that overflows most fits the box. Centred; coordinates relative to the
// box. Empty for an empty image or box.
QRect fitPreviewRect(QSize image, QSize box, double scale);

// The picture area of the preview window ("pic_ctl"): one preview image
// fitted and centred, or a message in its place ("Loading...", a failure).
class PreviewCanvas : public QFrame
{
    Q_OBJECT
public:
    explicit PreviewCanvas(QWidget* parent = nullptr);

    // Shows `text` instead of any image.
    void showMessage(const QString& text);
    // Shows `image` (which must not be null) instead of any message.
    void showImage(const QImage& image);

    const QImage& image() const { return m_image; }
    const QString& message() const { return m_message; }
    // Where the image is drawn, in widget coordinates; empty without one.
    QRect imageRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rescale();

    QImage m_image;
    QString m_message;
    QPixmap m_scaled; // m_image smoothly scaled to imageRect() in device pixels
    QTimer m_rescaleTimer;
};

} // namespace ikm::app
