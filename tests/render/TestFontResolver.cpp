// Faces that templates name, resolved through fontconfig's substitution
// rules, and the same face drawn in the raster renderer (previews and the
// editor) as the metric twin named directly.

#include "DemoLayer.h"
#include "RenderTestUtil.h"

#include "render/FontResolver.h"
#include "render/LayerTextRenderer.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

using ikm::config::LayerSettings;
using namespace ikm::render;

namespace {

struct FaceCase
{
    const char* name;
    const char* face;
    std::vector<const char*> drawnAs; // any of these families is right
};

void PrintTo(const FaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class FaceResolution : public ::testing::TestWithParam<FaceCase>
{
};

ikm::config::LogFont fontNamed(const QString& face)
{
    ikm::config::LogFont font;
    ikm::config::DefaultLogFont(font);
    font.setFaceName(face);
    return font;
}

QImage drawUpright(const QString& face)
{
    LayerSettings layer = demoLayer();
    layer.Rotation = 0;
    layer.Location = ikm::config::TopLeft;
    layer.textContent = QStringLiteral("Quarterly Report WWW iii 0123");
    layer.Font.setFaceName(face);
    QImage canvas = clearCanvas(900, 120);
    QPainter painter(&canvas);
    DrawLayerText(painter, canvas.width(), canvas.height(), layer);
    painter.end();
    return canvas;
}

} // namespace

TEST_P(FaceResolution, DrawnAsItsMetricTwin)
{
    const FaceCase& c = GetParam();
    const QString family = resolveFontFamily(QLatin1String(c.face));
    QString twin;
    for (const char* expected : c.drawnAs) {
        if (family == QLatin1String(expected)) {
            twin = family;
        }
    }
    ASSERT_FALSE(twin.isEmpty()) << "drawn as " << family.toStdString();

    // The twin's glyphs at the twin's widths: the same pixels as the twin
    // named in the template itself.
    const TextFont named = fontFromLogFont(fontNamed(QLatin1String(c.face)));
    const TextFont direct = fontFromLogFont(fontNamed(twin));
    const QString text = QStringLiteral("Quarterly Report WWW iii 0123");
    EXPECT_DOUBLE_EQ(measureText(named, text).width(), measureText(direct, text).width());
    const QImage drawn = drawUpright(QLatin1String(c.face));
    EXPECT_EQ(inkBounds(drawn), inkBounds(drawUpright(twin)));
    EXPECT_EQ(drawn, drawUpright(twin));
}

INSTANTIATE_TEST_SUITE_P(
    Faces, FaceResolution,
    ::testing::Values(FaceCase{"Arial", "Arial", {"Liberation Sans"}},
                      FaceCase{"ArialLowerCase", "arial", {"Liberation Sans"}},
                      // Nimbus Sans where the URW fonts are installed; both
                      // have Helvetica's widths.
                      FaceCase{"Helvetica", "Helvetica", {"Liberation Sans", "Nimbus Sans"}},
                      FaceCase{"TimesNewRoman", "Times New Roman", {"Liberation Serif"}},
                      FaceCase{"CourierNew", "Courier New", {"Liberation Mono"}},
                      FaceCase{"Calibri", "Calibri", {"Carlito"}},
                      FaceCase{"Cambria", "Cambria", {"Caladea"}},
                      FaceCase{"InstalledFace", "DejaVu Serif", {"DejaVu Serif"}},
                      // No twin installed: Arial, so Liberation Sans, never
                      // the system's generic DejaVu Sans.
                      FaceCase{"Tahoma", "Tahoma", {"Liberation Sans"}},
                      FaceCase{"UnknownFace", "No Such Face 123", {"Liberation Sans"}},
                      FaceCase{"EmptyName", "", {"Liberation Sans"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fallback must change what is drawn: Liberation Sans is narrower than
// the generic DejaVu Sans the system would otherwise pick.
TEST(FaceResolution, FallbackIsNarrowerThanTheGenericFace)
{
    const QString text = QStringLiteral("Sample watermark @2023");
    const double tahoma = measureText(makeTextFont(resolveFontFamily(QStringLiteral("Tahoma")), 40),
                                      text)
                              .width();
    const double generic = measureText(makeTextFont(QStringLiteral("DejaVu Sans"), 40), text).width();
    EXPECT_LT(tahoma, generic * 0.95);
}
