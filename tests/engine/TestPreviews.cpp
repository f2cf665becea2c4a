/*
 * Tests the rasterising of a PDF's first page to PNG, the caching of page and preview images, the
 * preview path layout and the image watermark scale factor. Each fixture test works in its own
 * temporary folder and owns a ScopedLog, so the log lines a call writes can be counted to tell
 * real work from a reused cached file. Some tests put a shell script at gnu2/pdf2prev2 under the
 * program folder given in RasteriserOptions, to count runs or to hang. PreviewDrawingTest adds a
 * one-layer template for preview drawing.
 */
#include "engine/Previews.h"

#include "config/LayerFiles.h"
#include "render/RasterWatermark.h"
#include "support/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ikm;
using namespace ikm::engine;

namespace {

QString referencePdf()
{
    // IKM_SOURCE_DIR must expand to a string literal, so the two literals join at compile time
    // into one path.
    return QStringLiteral(IKM_SOURCE_DIR "/resources/base.pdf");
}

void writeFile(const QString& path, const QByteArray& data)
{
    // Parent folders are made first so callers can write nested paths such as orig/1.png. A failed
    // ASSERT_TRUE returns only from this helper, so the calling test goes on and fails later.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An executable "gnu2/pdf2prev2" in `programFolder` running `body`.
void installRasteriser(const QString& programFolder, const QByteArray& body)
{
    const QString path = programFolder + QStringLiteral("/gnu2/pdf2prev2");
    // The body runs under /bin/sh and sees the engine's arguments as positional parameters such as
    // "$@" or "$4".
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// The log in a temporary folder; lines() gives "LEVEL message" per line.
class ScopedLog
{
public:
    ScopedLog() { support::InitLog4cplus(m_dir.filePath(QStringLiteral("log.txt"))); }
    ~ScopedLog() { support::ShutdownLog4cplus(); }
    ScopedLog(const ScopedLog&) = delete;
    ScopedLog& operator=(const ScopedLog&) = delete;

    QStringList lines() const
    {
        QStringList out;
        for (const QByteArray& line :
             readFile(m_dir.filePath(QStringLiteral("log.txt"))).split('\n')) {
            // Only the text after the first " - " is kept: a line ending in " - INFO preview x,
            // res 0" yields "INFO preview x, res 0", and lines without the separator, such as the
            // empty piece after the final newline, are dropped.
            const QString text = QString::fromUtf8(line).trimmed();
            const qsizetype dash = text.indexOf(QLatin1String(" - "));
            if (dash >= 0) {
                out.append(text.mid(dash + 3));
            }
        }
        return out;
    }
    qsizetype count(const QString& line) const { return lines().count(line); }

private:
    QTemporaryDir m_dir;
};

class PreviewsTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    ScopedLog m_log;
};

} // namespace

TEST_F(PreviewsTest, RasterisesTheFirstPageAtTheToolsResolution)
{
    // Dots in folder names and spaces must not confuse the output root.
    const QString png = path(QStringLiteral("out.v2/first page.png"));
    ASSERT_TRUE(PDFToPng(referencePdf(), png));

    const QImage image(png);
    // 1240 pixels across a 595-point page is about 150 pixels per inch: 1240 / (595 / 72) ≈ 150.
    EXPECT_EQ(image.width(), 1240);
    // Only the image itself: no temporary name is left beside it.
    EXPECT_EQ(filesIn(path(QStringLiteral("out.v2"))),
              QStringList{QStringLiteral("first page.png")});
}

TEST_F(PreviewsTest, CachedPageImageIsNotRasterisedAgain)
{
    const QString program = path(QStringLiteral("program"));
    const QString runs = path(QStringLiteral("runs.txt"));
    // The script appends "run" to runs.txt and then hands the same arguments to pdftoppm, so the
    // file records each real rasterisation; the single quotes keep a path with spaces as one word.
    installRasteriser(program, "echo run >> '" + runs.toUtf8() + "'\nexec pdftoppm \"$@\"");
    RasteriserOptions options;
    options.programFolder = program;
    const QString pdf = referencePdf();
    const QString png = path(QStringLiteral("orig/1.png"));

    ASSERT_TRUE(CreatePngFromSrcPDF(pdf, png, options));
    ASSERT_TRUE(CreatePngFromSrcPDF(pdf, png, options));

    // One run for two calls: the second call found orig/1.png and took it as the cached page
    // image.
    EXPECT_EQ(readFile(runs), QByteArray("run\n"));
    EXPECT_EQ(QImage(png).width(), 1240);
    EXPECT_EQ(m_log.count(QStringLiteral("INFO init orig pdf ok, ") + pdf), 1);
}

TEST_F(PreviewsTest, NonPdfSourceFailsAndLeavesNoImage)
{
    const QString pdf = path(QStringLiteral("not a pdf.pdf"));
    writeFile(pdf, "just some text\n");
    const QString folder = path(QStringLiteral("orig"));

    EXPECT_FALSE(CreatePngFromSrcPDF(pdf, folder + QStringLiteral("/1.png")));

    EXPECT_TRUE(filesIn(folder).isEmpty()) << filesIn(folder).join(u',').toStdString();
    EXPECT_EQ(m_log.count(QStringLiteral("ERROR init orig pdf err, ") + pdf), 1);
}

TEST_F(PreviewsTest, HangingRasteriserIsKilledAndLeavesNoHalfImage)
{
    // The stand-in starts its output and then never ends.
    const QString program = path(QStringLiteral("program"));
    // The script writes partial output to a name built from its fourth argument, then sleeps 30
    // seconds, far past timeoutMs.
    installRasteriser(program, "printf half > \"$4.png\"\nexec sleep 30");
    RasteriserOptions options;
    options.programFolder = program;
    options.timeoutMs = 1000;
    const QString folder = path(QStringLiteral("orig"));
    const QString fresh = folder + QStringLiteral("/1.png");
    const QString existing = folder + QStringLiteral("/2.png");
    writeFile(existing, "earlier image");

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(PDFToPng(referencePdf(), fresh, options));
    EXPECT_FALSE(PDFToPng(referencePdf(), existing, options));
    // Both calls together must end well under one 30-second sleep, which shows each run was killed
    // at its 1000 ms timeout rather than waited out.
    EXPECT_LT(clock.elapsed(), 20000);

    // Only the earlier 2.png remains, unchanged: a timed-out run neither leaves a half-written
    // 1.png nor overwrites an existing image.
    EXPECT_EQ(filesIn(folder), QStringList{QStringLiteral("2.png")});
    EXPECT_EQ(readFile(existing), QByteArray("earlier image"));
    // A later call must not take anything the killed run left for a cached image.
    EXPECT_FALSE(CreatePngFromSrcPDF(referencePdf(), fresh, options));
}

TEST(PreviewPaths, LayoutFollowsDriveAndFolderOfThePageImage)
{
    struct Case
    {
        const char* pageImage;
        const char* preview;
    };
    // Expected layout: root, drive number, then the path without its drive, with forward slashes
    // and ".." resolved. For example C:\T\Inkmark_orig\1700000001.png gives
    // P/2/T/Inkmark_orig/1700000001.png, since C is drive 2 counting A as 0; a path with no drive
    // letter gets -1.
    const Case cases[] = {
        {"/run/user/0/inkmark/Inkmark_orig/3.png", "P/-1/run/user/0/inkmark/Inkmark_orig/3.png"},
        {"C:\\T\\Inkmark_orig\\1700000001.png", "P/2/T/Inkmark_orig/1700000001.png"},
        {"d:\\x\\1.png", "P/3/x/1.png"},
        {"A:/1.png", "P/0/1.png"},
        // ".." can never climb out of the preview folder.
        {"/tmp/../../etc/x.png", "P/-1/etc/x.png"},
        {"D:\\..\\..\\x.png", "P/3/x.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            previewImagePath(QStringLiteral("P"), QString::fromUtf8(c.pageImage)).toStdString(),
            c.preview);
    }

    const QString relative = previewImagePath(QStringLiteral("P"), QStringLiteral("a/b.png"));
    EXPECT_EQ(
        relative.toStdString(),
        (QStringLiteral("P/-1") + QDir::currentPath() + QStringLiteral("/a/b.png")).toStdString());
    // Drive letters count from A as 0 in either case, so z is 25; a digit before the colon gives
    // -1.
    EXPECT_EQ(driveNumber(QStringLiteral("z:\\")), 25);
    EXPECT_EQ(driveNumber(QStringLiteral("1:\\")), -1);
}

TEST(PreviewPaths, PageImagePathsAreDistinctAndCarryThePid)
{
    const QString a = newPageImagePath(QStringLiteral("/o"));
    const QString b = newPageImagePath(QStringLiteral("/o"));
    // Two calls in one process must differ, and each name starts with the process id right after
    // the folder.
    EXPECT_NE(a, b);
    for (const QString& p : {a, b}) {
        EXPECT_TRUE(p.startsWith(QStringLiteral("/o/%1-").arg(::getpid()))) << p.toStdString();
        EXPECT_TRUE(p.endsWith(QStringLiteral(".png")));
    }
}

TEST_F(PreviewsTest, ScaleFactorComesFromTheReferencePageAndItsCachedRaster)
{
    const QString program = path(QStringLiteral("program"));
    const QString temp = path(QStringLiteral("temp"));
    QDir().mkpath(program);
    QDir().mkpath(temp);
    ASSERT_TRUE(QFile::copy(referencePdf(), program + QStringLiteral("/base.pdf")));
    // In order: the program folder holding base.pdf, the temporary folder for the cached raster
    // ikm_base.png, and the screen DPI that the fallback test below varies.
    const ScaleFactorSources sources{program, temp, 200.0};
    const QString cached = temp + QStringLiteral("/ikm_base.png");

    // The factor is raster width over page points: 1240 / 595 ≈ 2.084, logged with two decimals as
    // 2.08.
    EXPECT_NEAR(initImageScaleFactor(sources), 1240 / 595.0, 1e-9);
    EXPECT_EQ(QImage(cached).width(), 1240);
    EXPECT_EQ(m_log.count(QStringLiteral("INFO init base pdf.")), 1);
    EXPECT_EQ(m_log.count(QStringLiteral("INFO img wm scale factor from base pdf 2.08")), 1);

    // The raster is kept from one start to the next ...
    QImage narrow(595, 10, QImage::Format_RGB32);
    narrow.fill(Qt::white);
    ASSERT_TRUE(narrow.save(cached));
    // A cached 595-pixel raster gives 595 / 595 = 1.0, which shows the cache is read instead of
    // the page being rasterised again.
    EXPECT_DOUBLE_EQ(initImageScaleFactor(sources), 1.0);
    EXPECT_EQ(m_log.count(QStringLiteral("INFO img wm scale factor from base pdf 1.00")), 1);

    // ... but one that cannot be read is made again: not a PNG, or a PNG
    // cut off inside its header.
    for (const QByteArray& damaged : {QByteArray("damaged"), readFile(cached).left(20)}) {
        writeFile(cached, damaged);
        EXPECT_NEAR(initImageScaleFactor(sources), 1240 / 595.0, 1e-9);
    }
}

TEST_F(PreviewsTest, ScaleFactorFallsBackToTheScreenDpiWithoutReferencePage)
{
    struct Case
    {
        double dpi;
        double factor;
        const char* logged;
    };
    const Case cases[] = {
        {96, 1.0, "1.00"}, {143.9, 1.0, "1.00"}, {144, 2.08, "2.08"}, {192, 2.08, "2.08"}};
    for (const Case& c : cases) {
        const ScaleFactorSources sources{path(QStringLiteral("empty")), path(QStringLiteral("t")),
                                         c.dpi};
        EXPECT_DOUBLE_EQ(initImageScaleFactor(sources), c.factor) << c.dpi;
        // At least one, because the log is shared by all four cases and 1.00 and 2.08 are each
        // logged twice.
        EXPECT_GE(m_log.count(QStringLiteral("ERROR img wm scale factor from dpi ") +
                              QLatin1String(c.logged)),
                  1)
            << c.dpi;
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t/ikm_base.png"))));
    // Without an injected DPI the offscreen screen (or none) is asked.
    const double fromScreen = initImageScaleFactor({path(QStringLiteral("empty")), {}, {}});
    // With no DPI given the result depends on the screen, so only the two possible levels are
    // accepted.
    EXPECT_TRUE(fromScreen == 1.0 || fromScreen == 2.08);
}

class PreviewDrawingTest : public PreviewsTest
{
protected:
    void SetUp() override
    {
        m_ctx.templateFolder = path(QStringLiteral("templates"));
        m_ctx.templateName = QStringLiteral("T");
        QDir().mkpath(m_ctx.templateFolder);
        writeFile(m_ctx.templateFolder + QStringLiteral("/T.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n"
                  "<layer>T_Layer 1</layer>\r\n</Layers>\r\n");
        config::LayerSettings layer;
        EXPECT_TRUE(
            config::GenerateLayerConfXML(m_ctx.templateFolder, QStringLiteral("T_Layer 1"), layer));
    }

    QString previews() const { return path(QStringLiteral("previews")); }
    qsizetype previewLogLines() const
    {
        return m_log.lines().filter(QStringLiteral("INFO preview ")).size();
    }

    config::JobContext m_ctx;
};

TEST_F(PreviewDrawingTest, PreviewIsDrawnOnceAndThenReused)
{
    const QString page = path(QStringLiteral("orig/1.png"));
    const PreviewImage first = CreateWatermarkedFile4Preview(m_ctx, path(QStringLiteral("profile")),
                                                             referencePdf(), page, previews());

    ASSERT_TRUE(first.ok()) << first.result;
    EXPECT_FALSE(first.reused);
    EXPECT_EQ(first.path, previewImagePath(previews(), page));
    const QImage pageImage(page);
    const QImage drawn(first.path);
    ASSERT_EQ(drawn.size(), pageImage.size());
    EXPECT_EQ(drawn.width(), 1240);
    EXPECT_NE(drawn.convertToFormat(QImage::Format_RGB32),
              pageImage.convertToFormat(QImage::Format_RGB32))
        << "the template's text layer was not drawn";
    EXPECT_EQ(m_log.count(QStringLiteral("INFO preview %1, res 0").arg(page)), 1);

    // The template changes, but the cached preview is shown as it is.
    writeFile(m_ctx.templateFolder + QStringLiteral("/T.xml"), "gone");
    const QByteArray before = readFile(first.path);
    // watermarkPageImage starts from an already rasterised page; with a preview present at
    // previewImagePath it returns that file byte for byte and draws nothing.
    const PreviewImage second = watermarkPageImage(m_ctx, page, previews());
    EXPECT_TRUE(second.ok());
    EXPECT_TRUE(second.reused);
    EXPECT_EQ(second.path, first.path);
    EXPECT_EQ(readFile(second.path), before);
    EXPECT_EQ(previewLogLines(), 1);
}

TEST_F(PreviewDrawingTest, SourceThatCannotBeRasterisedGivesNoPreview)
{
    const QString pdf = path(QStringLiteral("broken.pdf"));
    writeFile(pdf, "%PDF-1.4 truncated");
    const QString page = path(QStringLiteral("orig/1.png"));

    // Two attempts show a failure is not cached: each rasterises again and logs its own error and
    // res 1 line.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const PreviewImage preview =
            CreateWatermarkedFile4Preview(m_ctx, {}, pdf, page, previews());
        EXPECT_FALSE(preview.ok());
        EXPECT_FALSE(preview.reused);
        EXPECT_EQ(preview.result, render::kWatermarkSourceUnreadable);
        EXPECT_FALSE(QFileInfo::exists(preview.path));
    }
    EXPECT_EQ(m_log.count(QStringLiteral("ERROR init orig pdf err, ") + pdf), 2);
    EXPECT_EQ(m_log.count(QStringLiteral("INFO preview %1, res 1").arg(page)), 2);
}
