// The faces templates name, drawn in PDF output as their metric twins:
// the same glyphs at the same widths as the twin named directly.

#include "engine/PdfWatermark.h"

#include "HostileFixtures.h"
#include "PdfFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace ikm;
using namespace ikm::engine;
using namespace ikm::test;

namespace {

struct PdfFaceCase
{
    const char* name;
    const char* face;
    const char* twin;
};

void PrintTo(const PdfFaceCase& c, std::ostream* os)
{
    *os << c.name;
}

// Page 1 of the output for a one-layer template naming `face`: black text
// at the top-left corner of a blank page.
QImage drawnPage(const QString& face)
{
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    config::JobContext ctx = oneLayerJob(dir.path(), [&](config::LayerSettings& layer) {
        layer.Font.setFaceName(face);
        layer.Font.lfHeight = -40;
        layer.textContent = QStringLiteral("Quarterly Report WWW iii 0123");
        layer.BFillText = 1;
        layer.TextColor = 0;
        layer.Transparency = 255;
    });
    const QString source = dir.filePath(QStringLiteral("blank.pdf"));
    writeFixturePdf(source, {FixturePage{{0, 0, 700, 100}, {}, 0, 0, {}}});
    EXPECT_EQ(DoPDFWatermark(source, ctx), 0) << ctx.reason.toStdString();
    return rasterizePage(ctx.outputPath, 1);
}

const QImage& twinPage(const QString& twin)
{
    static std::map<QString, QImage> pages;
    auto it = pages.find(twin);
    if (it == pages.end()) {
        it = pages.emplace(twin, drawnPage(twin)).first;
    }
    return it->second;
}

class PdfFace : public ::testing::TestWithParam<PdfFaceCase>
{
};

TEST_P(PdfFace, DrawnAsItsMetricTwin)
{
    const PdfFaceCase& c = GetParam();
    const QImage page = drawnPage(QLatin1String(c.face));
    const QImage& twin = twinPage(QLatin1String(c.twin));
    ASSERT_FALSE(page.isNull());
    ASSERT_FALSE(twin.isNull());
    EXPECT_EQ(inkBounds(page), inkBounds(twin)) << "text box of another width";
    EXPECT_EQ(page, twin) << "other glyphs";
}

INSTANTIATE_TEST_SUITE_P(
    Faces, PdfFace,
    ::testing::Values(PdfFaceCase{"Arial", "Arial", "Liberation Sans"},
                      PdfFaceCase{"TimesNewRoman", "Times New Roman", "Liberation Serif"},
                      PdfFaceCase{"CourierNew", "Courier New", "Liberation Mono"},
                      PdfFaceCase{"Calibri", "Calibri", "Carlito"},
                      PdfFaceCase{"Cambria", "Cambria", "Caladea"},
                      // No twin: drawn as Arial, so as Liberation Sans.
                      PdfFaceCase{"Tahoma", "Tahoma", "Liberation Sans"}),
    [](const auto& info) { return std::string(info.param.name); });

// The generic face would draw the fallback about a tenth wider.
TEST(PdfFace, FallbackIsNotTheGenericFace)
{
    const QImage tahoma = drawnPage(QStringLiteral("Tahoma"));
    const QImage generic = twinPage(QStringLiteral("DejaVu Sans"));
    ASSERT_FALSE(tahoma.isNull());
    ASSERT_FALSE(generic.isNull());
    EXPECT_LT(inkBounds(tahoma).width(), inkBounds(generic).width() * 0.95);
}

} // namespace
