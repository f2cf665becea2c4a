#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

namespace ikm::test {

// Pixels per point of the sample page image: what the program measures as
// its image scale factor with pdftoppm's 150 dpi.
inline constexpr double kSamplePageScaleFactor = 1240.0 / 595.0;

// A page image like the rasteriser makes of an A4 page at 150 dpi: white,
// with a heading and lines of text, so the image codec has real work.
inline bool writeSamplePageImage(const QString& path)
{
    QImage page(1240, 1754, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(24);
    p.setFont(font);
    p.drawText(QRect(120, 120, 1000, 80), Qt::AlignLeft, QStringLiteral("Quarterly report"));
    font.setPixelSize(16);
    p.setFont(font);
    for (int y = 240; y < 1600; y += 28) {
        p.drawText(120, y,
                   QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
                                  "eiusmod tempor incididunt ut labore et dolore."));
    }
    p.end();
    return page.save(path);
}

} // namespace ikm::test
