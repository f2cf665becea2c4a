#pragma once

#include "render/RasterWatermark.h"

#include <QImage>
#include <QRect>
#include <QWidget>

namespace ikm::app {

// The editor's live preview ("pic_ctl"): the renderer paints the watermarked
// page into it (mode 0); the widget keeps that picture and shows it centred
// until the next one arrives. The picture area is measured in logical pixels;
// the renderer draws the layers in page points, so the watermark keeps its
// size on the page at any picture size.
class TemplatePreviewCanvas : public QWidget, public render::IPaintTarget
{
    Q_OBJECT
public:
    explicit TemplatePreviewCanvas(QWidget* parent = nullptr);

    QRect pictureRect() const override;
    void paintImage(const QImage& image, const QRect& target) override;

    // The last picture painted into the widget.
    const QImage& picture() const { return m_picture; }
    // Shown in place of a picture, e.g. when the page image is missing.
    void setPlaceholderText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_picture;
    QString m_placeholder;
};

} // namespace ikm::app
