#include "render/FontResolver.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QTransform>

namespace ikm::render {

namespace {

constexpr int kLayoutPixelSize = 512;

QString defaultSansFamily()
{
    QFont probe(QStringLiteral("sans-serif"));
    probe.setStyleHint(QFont::SansSerif);
    return QFontInfo(probe).family();
}

QFont::Weight qtWeight(int logWeight)
{
    if (logWeight <= 0) {
        return QFont::Normal;
    }
    // LOGFONT weights 100..900 map onto Qt's 100..900 scale directly.
    return QFont::Weight(qBound(100, logWeight, 900));
}

} // namespace

double TextFont::scale() const
{
    return pixelSize / double(kLayoutPixelSize);
}

QString resolveFontFamily(const QString& faceName)
{
    static QMutex mutex;
    static QHash<QString, QString> cache;
    QMutexLocker lock(&mutex);
    const auto it = cache.constFind(faceName);
    if (it != cache.constEnd()) {
        return *it;
    }
    QString family;
    if (!faceName.trimmed().isEmpty() && QFontDatabase::hasFamily(faceName)) {
        family = faceName;
    } else if (QFontDatabase::hasFamily(QStringLiteral("Arial"))) {
        family = QStringLiteral("Arial");
    } else {
        family = defaultSansFamily();
    }
    cache.insert(faceName, family);
    return family;
}

TextFont makeTextFont(const QString& family, double pixelSize, int weight, bool italic,
                      bool underline, bool strikeOut)
{
    TextFont f;
    f.layout = QFont(family);
    f.layout.setPixelSize(kLayoutPixelSize);
    f.layout.setHintingPreference(QFont::PreferNoHinting);
    f.layout.setWeight(qtWeight(weight));
    f.layout.setItalic(italic);
    f.layout.setUnderline(underline);
    f.layout.setStrikeOut(strikeOut);
    f.pixelSize = pixelSize;
    return f;
}

TextFont fontFromLogFont(const config::LogFont& font)
{
    const QString family = resolveFontFamily(font.faceName());
    // 64-bit so that the most negative height cannot overflow on negation.
    const qint64 height = font.lfHeight;
    double em = 16.0;
    if (height < 0) {
        em = double(-height);
    } else if (height > 0) {
        // A cell height: scale by the face's own em-to-cell ratio.
        const TextFont probe = makeTextFont(family, kLayoutPixelSize, font.lfWeight);
        const QFontMetricsF metrics(probe.layout);
        const double cell = metrics.ascent() + metrics.descent();
        em = cell > 0 ? double(height) * kLayoutPixelSize / cell : double(height);
    }
    return makeTextFont(family, em, font.lfWeight, font.lfItalic != 0, font.lfUnderline != 0,
                        font.lfStrikeOut != 0);
}

QSizeF measureText(const TextFont& font, const QString& text)
{
    const QFontMetricsF metrics(font.layout);
    const double s = font.scale();
    return {metrics.horizontalAdvance(text) * s, metrics.lineSpacing() * s};
}

QPainterPath textPath(const TextFont& font, const QString& text, QPointF origin)
{
    const QFontMetricsF metrics(font.layout);
    QPainterPath path;
    path.addText(QPointF(0, metrics.ascent()), font.layout, text);
    const double s = font.scale();
    QTransform t;
    t.translate(origin.x(), origin.y());
    t.scale(s, s);
    return t.map(path);
}

} // namespace ikm::render
