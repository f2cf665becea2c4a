/*
 * Tests the raster watermark code: fitPictureSize, DrawLayerImage for a layer's image part (size
 * percent, anchor code and offsets, turn, transparency, file reading), and DoWatermark in its two
 * modes. kWriteToFile encodes the marked page to a file whose type follows its extension.
 * kPaintToTarget fits the page into an IPaintTarget's picture area and hands it over through
 * paintImage, which ImageTarget records. The fixture makes a temporary folder holding an empty
 * templates folder and a white 1190 x 1684 page. writeTemplate must run before DoWatermark for any
 * layer to be drawn; tests that skip it get the page alone.
 */
#include "DemoLayer.h"
#include "RenderTestUtil.h"

#include "config/LayerFiles.h"
#include "render/RasterWatermark.h"

#include <QDateTime>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ikm::config::JobContext;
using ikm::config::LayerSettings;
using namespace ikm::render;

namespace {

// Draws the layer on a clear w x h canvas; the painter is ended before the image is returned.
QImage drawImageLayer(const LayerSettings& layer, int w, int h)
{
    QImage canvas = clearCanvas(w, h);
    QPainter painter(&canvas);
    DrawLayerImage(painter, w, h, layer);
    painter.end();
    return canvas;
}

QString saveImage(const QTemporaryDir& dir, const QString& name, const QImage& image,
                  const char* format = nullptr)
{
    // A null format lets QImage pick the type from the file's suffix; a failed save only records a
    // failure, and the path is still returned.
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, format)) << path.toStdString();
    return path;
}

QImage solid(int w, int h, QColor colour)
{
    // Format_ARGB32 is not premultiplied, so a translucent colour keeps its own channel values.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Layer with only an image part.
LayerSettings imageLayer(const QString& path)
{
    LayerSettings s = demoLayer();
    s.BFillText = 0;
    s.ImagePathName = path;
    return s;
}

// Records what a mode-0 call paints, on a surface of its own.
class ImageTarget : public IPaintTarget
{
public:
    explicit ImageTarget(QRect area) : m_area(area) {}
    QRect pictureRect() const override { return m_area; }
    // Keeps only the last image and rectangle; calls tells how many times a picture was handed
    // over.
    void paintImage(const QImage& image, const QRect& target) override
    {
        ++calls;
        painted = image;
        paintedAt = target;
    }

    QRect m_area;
    int calls = 0;
    QImage painted;
    QRect paintedAt;
};

QByteArray head(const QString& path, int n)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, which compares unequal to any expected
    // magic.
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

} // namespace

TEST(FitPictureSize, ShrinksOnlyAndKeepsTheAspect)
{
    const struct
    {
        QSize image, area, expected;
    } cases[] = {
        {{1190, 1684}, {400, 600}, {400, 566}}, // rx 2.975 > ry 2.807
        {{800, 600}, {400, 600}, {400, 300}},
        {{800, 1200}, {400, 600}, {400, 600}}, // tie: the height decides
        {{400, 600}, {400, 600}, {400, 600}},  // equal counts as shrinking
        {{300, 200}, {400, 600}, {300, 200}},  // smaller: own size
        {{1, 10000}, {400, 600}, {1, 600}},    // never 0 wide
        {{1190, 1684}, {0, 600}, {}},
    };
    // Worked case: 1190 x 1684 into 400 x 600 divides by the larger ratio 2.975, so the height is
    // 1684 / 2.975 = 566. For 1 x 10000 the width would fall below one pixel and is held at 1; an
    // area 0 wide gives an empty size.
    for (const auto& c : cases) {
        EXPECT_EQ(fitPictureSize(c.image, c.area), c.expected)
            << c.image.width() << "x" << c.image.height() << " in " << c.area.width() << "x"
            << c.area.height();
    }
}

TEST(DrawLayerImage, SizeAndAnchorRoundLikeThePreview)
{
    QTemporaryDir dir;
    const QString path = saveImage(dir, QStringLiteral("logo.png"), solid(301, 201, Qt::red));
    const struct
    {
        int location, offsetH, offsetV;
        QRect expected;
    } cases[] = {
        {4, 0, 0, {125, 233, 150, 100}}, // 50 % of 301 x 201 is 150 x 100
        {8, -10, -5, {240, 461, 150, 100}},
        {1, 0, 0, {125, 0, 150, 100}},
        {9, 7, 3, {7, 3, 150, 100}}, // unknown code: the origin
    };
    // On the 400 x 566 canvas, code 4 centres the image at (400 - 150) / 2 = 125 and (566 - 100) /
    // 2 = 233. Code 8 takes the bottom-right spot 250, 466 and adds the offsets to reach 240, 461.
    // Code 1 is centred across at the top.
    for (const auto& c : cases) {
        LayerSettings layer = imageLayer(path);
        layer.ImgSizePercent = 50;
        layer.ImageLocation = c.location;
        layer.ImageOffsetH = c.offsetH;
        layer.ImageOffsetV = c.offsetV;
        const QImage canvas = drawImageLayer(layer, 400, 566);
        EXPECT_EQ(inkBounds(canvas), c.expected) << "code " << c.location;
        // The centre pixel must be the image's own opaque red.
        EXPECT_EQ(canvas.pixel(c.expected.center()), qRgba(255, 0, 0, 255));
    }
}

TEST(DrawLayerImage, TurnsCounterClockwiseAboutItsTopLeftCorner)
{
    QTemporaryDir dir;
    const QString path = saveImage(dir, QStringLiteral("bar.png"), solid(120, 40, Qt::blue));
    LayerSettings layer = imageLayer(path);
    layer.ImageRotation = 90;
    layer.ImageLocation = ikm::config::TopLeft;
    // Turned up and out of the canvas.
    EXPECT_EQ(maxAlpha(drawImageLayer(layer, 400, 300)), 0);

    // From the bottom-left anchor it stands upright above its corner.
    layer.ImageLocation = ikm::config::BottomLeft;
    // From the bottom-left anchor the unturned corner is at (0, 300 - 40 = 260); turned 90
    // degrees, the 120 x 40 bar becomes 40 wide and rises 120 pixels to y = 140. Only pixels over
    // half opaque count, leaving out the antialiased rim.
    const QRect ink =
        inkBounds(drawImageLayer(layer, 400, 300), [](QRgb p) { return qAlpha(p) > 128; });
    EXPECT_EQ(ink, QRect(0, 260 - 120, 40, 120));
}

TEST(DrawLayerImage, TransparencyScalesTheImagesOwnAlpha)
{
    QTemporaryDir dir;
    const QString path =
        saveImage(dir, QStringLiteral("half.png"), solid(20, 20, QColor(0, 200, 0, 128)));
    const struct
    {
        int transparency;
        int alpha;
    } cases[] = {{100, 128}, {50, 64}, {0, 0}};
    for (const auto& c : cases) {
        LayerSettings layer = imageLayer(path);
        layer.ImageTransparency = c.transparency;
        layer.ImageLocation = ikm::config::TopLeft;
        const QImage canvas = drawImageLayer(layer, 40, 40);
        // Transparency is a percentage applied to the image's own alpha: 50 % of 128 gives 64, and
        // 0 leaves nothing; 2 levels are allowed for rounding.
        EXPECT_NEAR(qAlpha(canvas.pixel(10, 10)), c.alpha, 2) << c.transparency;
    }
}

TEST(DrawLayerImage, ReadsByContentAndSkipsWhatItCannotRead)
{
    QTemporaryDir dir;
    const QImage red = solid(10, 10, Qt::red);
    const struct
    {
        QString path;
        bool drawn;
    } cases[] = {
        {saveImage(dir, QStringLiteral("a.jpg"), red), true},
        {saveImage(dir, QStringLiteral("a.bmp"), red), true},
        {saveImage(dir, QStringLiteral("a.gif"), red.convertToFormat(QImage::Format_Indexed8),
                   "png"),
         true}, // PNG data under another name
        {dir.filePath(QStringLiteral("missing.png")), false},
        {QString(), false},
    };
    // The junk file starts with the PNG signature but holds no image after it, so it has to be
    // rejected when read rather than by its name.
    QFile junk(dir.filePath(QStringLiteral("junk.png")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("\x89PNG\r\n\x1a\nnot really");
    junk.close();

    for (const auto& c : cases) {
        // Only readable images reach full alpha: the opaque red squares, including PNG data saved
        // under a .gif name. The missing file and the empty path draw nothing.
        EXPECT_EQ(maxAlpha(drawImageLayer(imageLayer(c.path), 30, 30)) == 255, c.drawn)
            << c.path.toStdString();
    }
    EXPECT_EQ(maxAlpha(drawImageLayer(imageLayer(junk.fileName()), 30, 30)), 0);
}

class DoWatermarkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_ctx.templateFolder = m_dir.filePath(QStringLiteral("templates"));
        QDir().mkpath(m_ctx.templateFolder);
        m_ctx.templateName = QStringLiteral("Demo 1");
        QImage page(1190, 1684, QImage::Format_RGB32);
        page.fill(Qt::white);
        m_page = saveImage(m_dir, QStringLiteral("page.png"), page);
    }

    // A template of one layer: the demo layer, changed by `edit`.
    void writeTemplate(const std::function<void(LayerSettings&)>& edit = {})
    {
        const QString layerName = QStringLiteral("Demo 1_Layer 1");
        LayerSettings editor = LayerSettings::editorStart();
        ikm::config::DefaultLogFont(editor.Font);
        // The layer file is written from the editor defaults first, and an edit is then saved over
        // it, so each test changes only what its lambda sets; a failing ASSERT here returns from
        // writeTemplate only.
        ASSERT_TRUE(ikm::config::GenerateLayerConfXML(m_ctx.templateFolder, layerName, editor));
        if (edit) {
            edit(editor);
            ASSERT_TRUE(ikm::config::SaveLayerConfig(m_ctx.templateFolder, layerName, editor));
        }
        // The index names the single layer, matching layerName, and is written after the layer
        // file.
        QFile file(m_ctx.templateFolder + QStringLiteral("/Demo 1.xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n"
                   "<layer>Demo 1_Layer 1</layer>\r\n</Layers>\r\n");
    }

    QTemporaryDir m_dir;
    JobContext m_ctx;
    QString m_page;
};

TEST_F(DoWatermarkTest, PreviewIsFittedAndCentredInThePictureArea)
{
    const struct
    {
        QSize page;
        QRect area;
        QRect expected;
    } cases[] = {
        {{1190, 1684}, {10, 20, 400, 600}, {10, 37, 400, 566}},
        {{300, 200}, {0, 0, 400, 600}, {50, 200, 300, 200}},
        {{400, 600}, {5, 5, 400, 600}, {5, 5, 400, 600}},
    };
    // 1190 x 1684 fits as 400 x 566 and is centred down the 600-high area at 20 + (600 - 566) / 2
    // = 37. 300 x 200 is smaller, so it keeps its size and sits at 0 + 50, 0 + 200. 400 x 600
    // fills its area exactly.
    for (const auto& c : cases) {
        QImage page(c.page, QImage::Format_RGB32);
        page.fill(Qt::white);
        const QString path = saveImage(m_dir, QStringLiteral("fit.png"), page);
        ImageTarget target(c.area);
        EXPECT_EQ(DoWatermark(m_ctx, kPaintToTarget, path, QString(), &target), 0);
        EXPECT_EQ(target.calls, 1);
        EXPECT_EQ(target.paintedAt, c.expected);
        EXPECT_EQ(target.painted.size(), c.expected.size());
    }
}

TEST_F(DoWatermarkTest, LayersShrinkWithThePageInThePreview)
{
    writeTemplate();
    // The page image is A4 at 144 dpi: two pixels a point.
    m_ctx.imageScaleFactor = 2.0;
    // Any trace of the text: thin strokes of a page shrunk six times stay
    // faint.
    const auto textInk = [](const QImage& image) {
        return inkBounds(image, [](QRgb p) { return qRed(p) < 245; });
    };
    const QString out = m_dir.filePath(QStringLiteral("full.png"));
    ASSERT_EQ(DoWatermark(m_ctx, kWriteToFile, m_page, out, nullptr), 0);
    const QRect full = textInk(QImage(out));
    ASSERT_FALSE(full.isNull());
    // The demo's height of -30 is 23 points at 96 dpi, 46 pixels here; the
    // text turned by 30 degrees stands well over that.
    EXPECT_GT(full.height(), 46 + 100);
    // DoWatermark fills the context's layer from the template as it runs.
    EXPECT_EQ(m_ctx.layer.textContent, QStringLiteral("Sample watermark @2023"));

    for (const QSize area : {QSize(400, 600), QSize(200, 300), QSize(1000, 700)}) {
        ImageTarget target(QRect(QPoint(0, 0), area));
        ASSERT_EQ(DoWatermark(m_ctx, kPaintToTarget, m_page, QString(), &target), 0);
        const QRect ink = textInk(target.painted);
        ASSERT_FALSE(ink.isNull());
        // The full-size drawing shrunk with the page, within two pixels.
        const double k = double(target.painted.width()) / 1190;
        EXPECT_NEAR(ink.left(), full.left() * k, 2.0) << area.width();
        EXPECT_NEAR(ink.top(), full.top() * k, 2.0) << area.width();
        EXPECT_NEAR(ink.right(), full.right() * k, 2.0) << area.width();
        EXPECT_NEAR(ink.bottom(), full.bottom() * k, 2.0) << area.width();
    }
}

TEST_F(DoWatermarkTest, RedrawsStartFromTheCurrentPage)
{
    writeTemplate([](LayerSettings& s) { s.Rotation = 0; });
    ImageTarget first(QRect(0, 0, 400, 600));
    ImageTarget second(QRect(0, 0, 400, 600));
    ASSERT_EQ(DoWatermark(m_ctx, kPaintToTarget, m_page, QString(), &first), 0);
    ASSERT_EQ(DoWatermark(m_ctx, kPaintToTarget, m_page, QString(), &second), 0);
    // The second redraw does not draw over the first one's layers.
    EXPECT_EQ(first.painted, second.painted);

    // A page image written again (same size, new content) is read again.
    QImage page(1190, 1684, QImage::Format_RGB32);
    page.fill(Qt::black);
    ASSERT_TRUE(page.save(m_page));
    QFile file(m_page);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The modification time is moved five seconds ahead, so it differs from that of the first
    // write even where the file system stores times coarsely.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                 QFileDevice::FileModificationTime));
    file.close();
    ImageTarget third(QRect(0, 0, 400, 600));
    ASSERT_EQ(DoWatermark(m_ctx, kPaintToTarget, m_page, QString(), &third), 0);
    // A pixel near the corner shows the new black page, not the white one read before.
    EXPECT_EQ(third.painted.pixel(2, 2), qRgb(0, 0, 0));

    // Another picture area size gets its own fit.
    ImageTarget small(QRect(0, 0, 200, 300));
    ASSERT_EQ(DoWatermark(m_ctx, kPaintToTarget, m_page, QString(), &small), 0);
    // 1190 x 1684 into 200 x 300: the width ratio 5.95 beats 5.61, so the height is 1684 / 5.95 =
    // 283.
    EXPECT_EQ(small.painted.size(), QSize(200, 283));
}

TEST_F(DoWatermarkTest, WritesPngOrBmpByTheExtension)
{
    const struct
    {
        const char* name;
        QByteArray magic;
    } cases[] = {
        {"out.png", "\x89PNG"}, {"out.PNG", "\x89PNG"}, {"out.Png", "\x89PNG"},
        {"out.bmp", "BM"},      {"out.jpg", "BM"},      {"out", "BM"},
    };
    // Only a .png suffix in any letter case gives PNG; .jpg, .bmp and no suffix all give BMP, told
    // apart by the file's first bytes.
    for (const auto& c : cases) {
        const QString out = m_dir.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(DoWatermark(m_ctx, kWriteToFile, m_page, out, nullptr), 0) << c.name;
        EXPECT_EQ(head(out, c.magic.size()), c.magic) << c.name;
        // No template: the page itself, re-encoded at its own size.
        const QImage written(out);
        EXPECT_EQ(written.size(), QSize(1190, 1684)) << c.name;
        EXPECT_EQ(written.pixel(600, 800) & 0xFFFFFF, 0xFFFFFFu) << c.name;
    }
}

TEST_F(DoWatermarkTest, MissingImageSkipsTheImageButNotTheText)
{
    writeTemplate([&](LayerSettings& s) {
        // The image path points at a file that is never made.
        s.ImagePathName = m_dir.filePath(QStringLiteral("gone.png"));
        s.Rotation = 0;
    });
    const QString out = m_dir.filePath(QStringLiteral("out.png"));
    ASSERT_EQ(DoWatermark(m_ctx, kWriteToFile, m_page, out, nullptr), 0);
    const QImage written(out);
    // The text's pixels are those of exactly this opaque colour; with no turn their box covers the
    // page centre, (595, 842) being half of 1190 x 1684.
    const QRect text = inkBounds(written, [](QRgb p) { return p == qRgba(158, 51, 11, 255); });
    EXPECT_TRUE(text.contains(QPoint(595, 842)));
}

TEST_F(DoWatermarkTest, FailuresAreReportedAndLeaveNoFile)
{
    const QString out = m_dir.filePath(QStringLiteral("out.png"));
    QFile previous(out);
    // An earlier output file is written first, to show that a failed run leaves it as it was.
    ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
    previous.write("previous");
    previous.close();

    // An unreadable page: nothing written, the earlier file kept.
    EXPECT_EQ(
        DoWatermark(m_ctx, kWriteToFile, m_dir.filePath(QStringLiteral("none.png")), out, nullptr),
        kWatermarkSourceUnreadable);
    EXPECT_EQ(head(out, 100), QByteArray("previous"));
    // The failure also leaves a reason in the context.
    EXPECT_FALSE(m_ctx.reason.isEmpty());

    // A destination folder that does not exist.
    const QString nowhere = m_dir.filePath(QStringLiteral("no/such/out.png"));
    EXPECT_EQ(DoWatermark(m_ctx, kWriteToFile, m_page, nowhere, nullptr), kWatermarkWriteFailed);
    EXPECT_FALSE(QFile::exists(nowhere));

    // Nothing painted without a picture area.
    EXPECT_EQ(DoWatermark(m_ctx, kPaintToTarget, m_page, QString(), nullptr),
              kWatermarkBadArguments);
    ImageTarget unreadable(QRect(0, 0, 400, 600));
    EXPECT_NE(DoWatermark(m_ctx, kPaintToTarget, m_dir.filePath(QStringLiteral("none.png")),
                          QString(), &unreadable),
              0);
    // An unreadable page in paint mode fails before anything is handed to the target.
    EXPECT_EQ(unreadable.calls, 0);
    // Only the two files made by the test remain, so no temporary or partial output is left in the
    // folder; the templates folder is not a file and is not counted.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).count(), 2); // page.png, out.png
}
