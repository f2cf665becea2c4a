#include "render/FontResolver.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QTransform>

#include <fontconfig/fontconfig.h>

#include <memory>
#include <vector>

namespace ikm::render {

namespace {

constexpr int kLayoutPixelSize = 512;

struct PatternDeleter
{
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

QString fcString(const FcChar8* s)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(s));
}

// The families that fontconfig's rules put in the face's place for real:
// the face itself and its strong or same-bound aliases (the metric twins,
// Liberation Sans for Arial). Weak entries are the generic preferences every
// unknown face gets, which say nothing about this face.
std::vector<QString> boundFamilies(FcPattern* pattern)
{
    std::vector<QString> families;
    FcPatternIter iter;
    FcPatternIterStart(pattern, &iter);
    if (!FcPatternFindIter(pattern, &iter, FC_FAMILY)) {
        return families;
    }
    const int count = FcPatternIterValueCount(pattern, &iter);
    for (int i = 0; i < count; ++i) {
        FcValue value;
        FcValueBinding binding = FcValueBindingWeak;
        if (FcPatternIterGetValue(pattern, &iter, i, &value, &binding) != FcResultMatch ||
            value.type != FcTypeString || binding == FcValueBindingWeak) {
            continue;
        }
        families.push_back(fcString(value.u.s));
    }
    return families;
}

// Family names as fontconfig compares them: blanks and case ignored.
bool sameFamily(QString a, QString b)
{
    a.remove(QLatin1Char(' '));
    b.remove(QLatin1Char(' '));
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The installed family that draws `faceName` as the desktop would, through
// fontconfig's substitution rules; empty when fontconfig would only fall
// back to its generic default for it.
QString substituteFamily(const QString& faceName)
{
    if (faceName.trimmed().isEmpty()) {
        return {};
    }
    Pattern pattern(FcPatternCreate());
    const QByteArray name = faceName.toUtf8();
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) {
        return {};
    }
    FcDefaultSubstitute(pattern.get());
    const std::vector<QString> candidates = boundFamilies(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match) {
        return {};
    }
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &family) == FcResultMatch; ++i) {
        const QString matched = fcString(family);
        for (const QString& candidate : candidates) {
            if (sameFamily(candidate, matched)) {
                // Qt knows a font by its first family name.
                FcChar8* primary = nullptr;
                FcPatternGetString(match.get(), FC_FAMILY, 0, &primary);
                const QString qtFamily = fcString(primary);
                return QFontDatabase::hasFamily(qtFamily) ? qtFamily : QString();
            }
        }
    }
    return {};
}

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
    QString family = substituteFamily(faceName);
    if (family.isEmpty()) {
        family = substituteFamily(QStringLiteral("Arial"));
    }
    if (family.isEmpty()) {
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
