// The raster previews (the editor's fitted picture and the preview window's
// full-size image) against the PDF output: a watermark must take the same
// place and size relative to the page on both, whatever the page size and
// however far the page is shrunk for the picture.
#include "PdfFixtures.h"
#include "config/JobContext.h"
#include "config/LayerFiles.h"
#include "engine/PdfWatermark.h"
#include "engine/Previews.h"
#include "pdf/PdfCanvas.h"
#include "render/RasterWatermark.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace ikm;
using namespace ikm::test;
using config::LayerSettings;

namespace {

// The template name also names the file writeTemplate writes, templateFolder/Scale.xml, which
// lists the single layer kLayerName.
const QString kTemplate = QStringLiteral("Scale");
const QString kLayerName = QStringLiteral("Scale_Layer 1");

// Stands in for the editor's picture area. DoWatermark in kPaintToTarget mode is given this
// target, and the test then measures the image it receives. The rectangle passed to paintImage is
// dropped, so only the finished picture is kept.
class PictureTarget : public render::IPaintTarget
{
public:
    explicit PictureTarget(QSize area) : m_area(QPoint(0, 0), area) {}
    QRect pictureRect() const override { return m_area; }
    void paintImage(const QImage& image, const QRect&) override { painted = image; }

    QRect m_area;
    QImage painted;
};

// Ink: clearly darker than the white page in some channel. Faint
// anti-aliased fringes, which the two rasterisers spread differently, stay
// out.
QRectF inkBox(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    // The box starts empty, with left past the right edge and right at -1, so the first ink pixel
    // sets all four sides.
    int left = image.width();
    int top = image.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            // A pixel counts as ink when its darkest channel is under 160. For example, (200, 200,
            // 150) counts through its blue channel, while a pale grey (180, 180, 180) does not.
            if (std::min({qRed(c), qGreen(c), qBlue(c)}) < 160) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // With no ink at all, right is still -1. The null rectangle returned here makes the callers'
    // isNull assertions fail.
    if (right < 0) {
        return {};
    }
    // The +1 makes the box cover the last inked pixel. Ink only in column 10 gives left 10, right
    // 11 and width 1.
    return QRectF(QPointF(left, top), QPointF(right + 1, bottom + 1));
}

// `box` (pixels of an image of `size`) as a share of the page.
QRectF relative(const QRectF& box, QSize size)
{
    // Dividing by the image size makes boxes from rasters of different resolutions comparable. For
    // example, x = 150 in a 600-pixel-wide image becomes 0.25.
    return QRectF(box.x() / size.width(), box.y() / size.height(), box.width() / size.width(),
                  box.height() / size.height());
}

// A plain upright text with square corners only, so the PDF's miter joins
// and the raster's round joins reach equally far.
LayerSettings textLayer()
{
    // Every effect is switched off below, so each case starts from a known base and changes only
    // what its edit sets.
    LayerSettings s = LayerSettings::editorStart();
    config::DefaultLogFont(s.Font);
    s.Font.lfHeight = -40; // 30 points at 96 dpi
    s.Font.lfWeight = 400;
    s.Font.lfItalic = 0;
    s.textContent = QStringLiteral("HELL 1");
    s.Rotation = 0;
    s.Transparency = 255;
    s.TextColor = 0x000080; // dark red
    s.BFillText = 1;
    s.BDrawEdge = 0;
    s.BAddShadow = 0;
    s.B3DText = 0;
    s.BGradientText = 0;
    s.BCoverImage = 0;
    // Cleared so that only the image cases, which set their own path, draw a picture.
    s.ImagePathName.clear();
    return s;
}

// One variation: a name for the failure trace, a change applied on top of textLayer, and an
// allowance in points added to the tolerance on each side.
struct Case
{
    const char* name;
    std::function<void(LayerSettings&)> edit;
    double extraPoints = 0; // a deliberate reach difference (the raster's diffused shadow)
};

class PreviewScaleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_ctx.templateFolder = m_dir.filePath(QStringLiteral("templates"));
        ASSERT_TRUE(QDir().mkpath(m_ctx.templateFolder));
        m_ctx.templateName = kTemplate;
        m_ctx.dpiY = 96.0;
        // The factor the program measures at start from the reference page.
        engine::ScaleFactorSources sources;
        sources.programFolder = QStringLiteral(IKM_SOURCE_DIR "/resources");
        sources.tempFolder = m_dir.path();
        // The scale factor is measured from the reference page under resources, with scratch files
        // in the temporary folder, and the test requires it to be above 2.
        m_ctx.imageScaleFactor = engine::initImageScaleFactor(sources);
        ASSERT_GT(m_ctx.imageScaleFactor, 2.0);

        // A solid blue logo whose red and green channels are 0, far under the ink threshold, so
        // the image cases always leave ink.
        QImage logo(240, 120, QImage::Format_ARGB32);
        logo.fill(QColor(0, 0, 160));
        m_logo = m_dir.filePath(QStringLiteral("logo.png"));
        ASSERT_TRUE(logo.save(m_logo));
    }

    // The previews receive only m_ctx and the page image, so the layer reaches them through these
    // files. The PDF path gets the layer directly.
    void writeTemplate(const LayerSettings& layer)
    {
        LayerSettings written = LayerSettings::editorStart();
        // The layer config is first generated from editorStart defaults, then saved over with the
        // case's settings.
        ASSERT_TRUE(config::GenerateLayerConfXML(m_ctx.templateFolder, kLayerName, written));
        written = layer;
        ASSERT_TRUE(config::SaveLayerConfig(m_ctx.templateFolder, kLayerName, written));
        QFile file(m_ctx.templateFolder + QLatin1Char('/') + kTemplate + QStringLiteral(".xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each case overwrites the same template. It lists exactly one layer, by name.
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n<layer>" +
                   kLayerName.toUtf8() + "</layer>\r\n</Layers>\r\n");
    }

    // The PDF output of `layer` on `page`, rendered by the previews' own
    // rasteriser.
    QImage pdfOutput(const QString& page, const LayerSettings& layer)
    {
        const QString out = m_dir.filePath(QStringLiteral("out.pdf"));
        const QString png = m_dir.filePath(QStringLiteral("out.png"));
        // Removing the previous PNG keeps a failed conversion from leaving the last case's image
        // behind to be measured; the caller's isNull check catches the missing file instead.
        QFile::remove(png);
        pdf::PdfDocument doc;
        // Each failing step records a failure and returns a null image, which the caller's
        // ASSERT_FALSE then stops on.
        if (auto opened = doc.open(page); !opened) {
            ADD_FAILURE() << opened.reason().toStdString();
            return {};
        }
        if (auto drawn = engine::watermarkDocument(doc, {layer}, m_ctx); !drawn) {
            ADD_FAILURE() << drawn.reason().toStdString();
            return {};
        }
        if (auto saved = doc.save(out); !saved) {
            ADD_FAILURE() << saved.reason().toStdString();
            return {};
        }
        EXPECT_TRUE(engine::PDFToPng(out, png));
        return QImage(png);
    }

    QTemporaryDir m_dir;
    config::JobContext m_ctx;
    QString m_logo;
};

// Each case is drawn on each page size. The ink box of the PDF output is then compared with three
// previews: the preview window's written file and two editor picture areas of different shapes.
TEST_F(PreviewScaleTest, WatermarkTakesThePdfsPlaceOnEveryPreview)
{
    // Only the image part: the text is a single space.
    const auto image = [logo = m_logo](int location, QPoint offset, int percent, int angle) {
        // A single space draws no ink, so the ink box measures the logo alone.
        return [=](LayerSettings& s) {
            s.textContent = QStringLiteral(" ");
            s.ImagePathName = logo;
            s.ImgSizePercent = percent;
            s.ImageTransparency = 100;
            s.ImageLocation = location;
            s.ImageOffsetH = offset.x();
            s.ImageOffsetV = offset.y();
            s.ImageRotation = angle;
        };
    };
    // Only the shadow case carries extraPoints, 4 points, to allow for the raster's diffused
    // shadow reaching farther than the PDF's.
    const std::vector<Case> cases = {
        {"top left, offsets",
         [](LayerSettings& s) {
             s.Location = config::TopLeft;
             s.OffsetH = 40;
             s.OffsetV = 60;
         }},
        {"bottom right, negative offsets",
         [](LayerSettings& s) {
             s.Location = config::BottomRight;
             s.OffsetH = -30;
             s.OffsetV = -20;
         }},
        {"centre, turned 30 degrees",
         [](LayerSettings& s) {
             s.Location = config::CenterCenter;
             s.Rotation = 30;
         }},
        {"top right, outline 6 points",
         [](LayerSettings& s) {
             s.Location = config::TopRight;
             s.OffsetH = -10;
             s.OffsetV = 30;
             s.BDrawEdge = 1;
             s.EdgeColor = 0x800000;
             s.EdgeAlpha = 255;
             s.EdgeLineThickness = 6;
         }},
        {"bottom left, shadow far below",
         [](LayerSettings& s) {
             s.Location = config::BottomLeft;
             s.OffsetH = 20;
             s.OffsetV = -90;
             s.BAddShadow = 1;
             s.ShadowAlpha = 255;
             s.ShadowBR = 0;
             s.ShadowH = 50;
             s.ShadowV = 60;
         },
         4.0},
        {"left centre, extrusion of 25 copies",
         [](LayerSettings& s) {
             s.Location = config::CenterLeft;
             s.OffsetH = 15;
             s.B3DText = 1;
             s.TDTextColor = 0x404040;
             s.TDTextOffset = 25;
             s.TDTextPos = 3;
         }},
        {"tiles only",
         [](LayerSettings& s) {
             s.Font.lfHeight = -24;
             s.Location = config::CenterCenter;
             s.BFillText = 0;
             s.BCoverImage = 1;
             s.coverImgMethod = 1;
         }},
        {"image at the bottom right, offsets", image(config::BottomRight, {-25, -35}, 50, 0)},
        {"image in the centre, turned 20 degrees", image(config::CenterCenter, {30, 0}, 120, 20)},
    };
    // Page sizes in PDF points. They cover portrait, landscape, smaller than A4 and larger than
    // A4.
    const struct
    {
        const char* name;
        QSizeF points;
    } pages[] = {
        {"A4", {595, 842}},
        {"Letter landscape", {792, 612}},
        {"small", {252, 180}},
        {"large", {1224, 1584}},
    };
    // The editor's picture areas: a tall and a wide one.
    const QSize areas[] = {{400, 600}, {520, 300}};

    // Each page size gets a blank fixture PDF, rendered once to a PNG. That PNG is the page image
    // both preview paths start from.
    for (const auto& p : pages) {
        const QString source = m_dir.filePath(QStringLiteral("page.pdf"));
        FixturePage fixture;
        fixture.mediaBox = QRectF(QPointF(0, 0), p.points);
        writeFixturePdf(source, {fixture});
        const QString pageImage =
            m_dir.filePath(QStringLiteral("page-%1.png").arg(QLatin1String(p.name)));
        ASSERT_TRUE(engine::PDFToPng(source, pageImage)) << p.name;

        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.name);
            // Each case starts again from textLayer, so edits from the previous case do not carry
            // over.
            LayerSettings layer = textLayer();
            c.edit(layer);
            writeTemplate(layer);

            const QImage pdf = pdfOutput(source, layer);
            ASSERT_FALSE(pdf.isNull());
            const QRectF pdfInk = inkBox(pdf);
            ASSERT_FALSE(pdfInk.isNull());
            // The expected place, as a share of the page, comes from the PDF's own raster.
            const QRectF expected = relative(pdfInk, pdf.size());

            // A pixel or two of the preview, plus what the deliberate
            // difference adds.
            const auto check = [&](const QImage& preview, const char* which) {
                SCOPED_TRACE(which);
                ASSERT_FALSE(preview.isNull());
                const QRectF ink = inkBox(preview);
                ASSERT_FALSE(ink.isNull());
                const QRectF got = relative(ink, preview.size());
                // Pixels per point follow from the preview width. On an A4 preview 400 pixels wide
                // this is 400/595 ≈ 0.672, so the shadow case allows 2 + 4·0.672 ≈ 4.69 pixels, a
                // share of about 0.0117.
                const double pixelsPerPoint = preview.width() / p.points.width();
                const double tx = (2.0 + c.extraPoints * pixelsPerPoint) / preview.width();
                // The vertical tolerance uses the same pixels per point, divided by the preview
                // height instead of its width.
                const double ty = (2.0 + c.extraPoints * pixelsPerPoint) / preview.height();
                EXPECT_NEAR(got.left(), expected.left(), tx);
                EXPECT_NEAR(got.right(), expected.right(), tx);
                EXPECT_NEAR(got.top(), expected.top(), ty);
                EXPECT_NEAR(got.bottom(), expected.bottom(), ty);
            };

            const QString written = m_dir.filePath(QStringLiteral("preview.bmp"));
            // DoWatermark must return 0. In kWriteToFile mode it is given no target and writes the
            // preview window's image to the named file.
            ASSERT_EQ(render::DoWatermark(m_ctx, render::kWriteToFile, pageImage, written, nullptr),
                      0);
            check(QImage(written), "preview window");
            for (const QSize& area : areas) {
                PictureTarget target(area);
                // In paint mode no output path is given, and the picture arrives through
                // target.painted.
                ASSERT_EQ(render::DoWatermark(m_ctx, render::kPaintToTarget, pageImage, QString(),
                                              &target),
                          0);
                check(target.painted, area.width() > area.height() ? "wide editor" : "tall editor");
            }
        }
    }
}

} // namespace
