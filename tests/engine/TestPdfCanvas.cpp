/*
 * Exercises the PDF canvas layer, from the content scanner up to saved files. The scanner tests
 * pass fixed content strings to scanGraphicsStateDepth whole, and to GraphicsStateScanner byte by
 * byte and in every two-piece split. The drawing tests follow one path: write a fixture PDF, open
 * it in a PdfDocument, draw on a canvas from beginForm, turn it into a form with finishForm, place
 * it with overlayForm or overlayForms, save, then rasterise the output or run qpdf on it and probe
 * the result. The last tests build files of 1100 or 600 pages whose content streams are stored in
 * unusual ways, and require batch overlays, one-by-one overlays and overlays with pre-measured
 * depths to give byte-identical files.
 */
#include "pdf/PdfCanvas.h"

#include "PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

using namespace ikm;
using namespace ikm::pdf;
using namespace ikm::test;

namespace {

// One scanner input and its expected result. Depth starts at 0, each real q adds one and each real
// Q takes one away. minDepth is the lowest value reached, counting the start, and endDepth is the
// value after the last byte. For example, "Q Q q" runs -1, -2, -1, so minDepth is -2 and endDepth
// is -1.
struct DepthCase
{
    // Also becomes the generated test's name through the lambda at the end of
    // INSTANTIATE_TEST_SUITE_P.
    const char* name;
    const char* content;
    int minDepth;
    int endDepth;
};

class ScanDepth : public ::testing::TestWithParam<DepthCase>
{
};

// The same bytes reach the scanner three ways: whole, one byte per feed, and split once at every
// position. All three must agree, so no state may be lost between calls to feed.
TEST_P(ScanDepth, CountsOnlyRealOperators)
{
    const DepthCase& c = GetParam();
    const QDepth d = scanGraphicsStateDepth(c.content, std::strlen(c.content));
    EXPECT_EQ(d.minDepth, c.minDepth);
    EXPECT_EQ(d.endDepth, c.endDepth);

    // Decoded content arrives in pieces that may split any token.
    GraphicsStateScanner bytewise;
    // Stops at the terminating NUL, so exactly strlen(content) single-byte pieces are fed before
    // finish.
    for (const char* p = c.content; *p; ++p) {
        bytewise.feed(p, 1);
    }
    const QDepth b = bytewise.finish();
    EXPECT_EQ(b.minDepth, c.minDepth);
    EXPECT_EQ(b.endDepth, c.endDepth);

    const size_t size = std::strlen(c.content);
    // Each cut from 1 to size - 1 splits the input once. For "qQ Qq" (size 5), cut 1 separates "q"
    // from "Q", and the scanner must still see the glued token "qQ" rather than two operators.
    for (size_t cut = 1; cut < size; ++cut) {
        GraphicsStateScanner halves;
        halves.feed(c.content, cut);
        halves.feed(c.content + cut, size - cut);
        const QDepth h = halves.finish();
        EXPECT_EQ(h.minDepth, c.minDepth) << "cut at " << cut;
        EXPECT_EQ(h.endDepth, c.endDepth) << "cut at " << cut;
    }
}

// Operators count only as whole tokens outside strings, hex strings, names, comments, dictionaries
// and inline image data. For example, "glued" and "longerTokens" show that "qQ", "qq" and "Q1" are
// not operators. "inString" needs the escaped paren and the nested "(Q)" to stay inside the
// string, so only the final q counts (end 1). "imageDataEndingInEI" needs "xEI" to stay image
// data, because EI must stand as its own token. "operatorAtEnd" needs a Q with no trailing
// whitespace to count when finish is called.
INSTANTIATE_TEST_SUITE_P(
    Content, ScanDepth,
    ::testing::Values(DepthCase{"balanced", "q 1 0 0 1 5 5 cm Q", 0, 0},
                      DepthCase{"moreCloses", "Q Q q", -2, -1},
                      DepthCase{"unclosed", "q q\nq", 0, 3},
                      DepthCase{"inString", "BT (Q \\) Q (Q)) Tj ET q", 0, 1},
                      DepthCase{"inHexStringAndName", "<51> Tj /Q gs q", 0, 1},
                      DepthCase{"inComment", "% Q Q\nq", 0, 1},
                      DepthCase{"inInlineImage", "BI /W 2 /H 1 ID QQ EI Q", -1, -1},
                      DepthCase{"glued", "qQ Qq", 0, 0},
                      DepthCase{"inDictionary", "/P <</Q 1>> BDC Q", -1, -1},
                      DepthCase{"imageDataEndingInEI", "BI ID xEI EI\nq", 0, 1},
                      DepthCase{"emptyHexString", "<> Tj Q", -1, -1},
                      DepthCase{"longerTokens", "qq QQ q1 Qs Q", -1, -1},
                      DepthCase{"nestedString", "(a(Q)b\\\\) Q", -1, -1},
                      DepthCase{"commentEndsAtCarriageReturn", "%Q\rQ", -1, -1},
                      DepthCase{"imageAfterIdAndDelimiter", "BI ID(Q EI Q", -1, -1},
                      DepthCase{"operatorAtEnd", "q Q Q", -1, -1},
                      DepthCase{"longString", "(abcdefg\\)hijklm(nopqrstu)vwxyz01) Q", -1, -1},
                      DepthCase{"imageDataWithE", "/G gs q BI ID xE EEI E EI Q Q", -1, -1},
                      DepthCase{"delimitersEndTokens", "q/G gs[1]0 d<</A 1>>BDC Q(Q)Tj Q", -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Draws a red 40 x 20 box at (60, 100) and a blue 10 x 10 box at the origin
// of the displayed page.
Result<void> overlayMarks(PdfDocument& doc, int page)
{
    // The form is as large as the displayed page, and its coordinates grow right and down from the
    // displayed top-left. The blue box at (0, 0) is therefore probed at pixel (4, 4), and the red
    // box at (60, 100) at pixel (80, 110).
    PdfCanvas canvas = doc.beginForm(doc.pageSize(page));
    QPainterPath red;
    red.addRect(60, 100, 40, 20);
    canvas.fillPath(red, Qt::red);
    QPainterPath blue;
    blue.addRect(0, 0, 10, 10);
    canvas.fillPath(blue, Qt::blue);
    // finishForm takes the canvas by move; a failure's reason is passed on unchanged as
    // Result<void>.
    auto form = doc.finishForm(std::move(canvas));
    if (!form) {
        return Result<void>::failure(form.reason());
    }
    return doc.overlayForm(page, form.value());
}

// One page layout. The fixture writes it, and every layout must display as 300 x 400 points.
struct GeometryCase
{
    const char* name;
    // Media box, crop box, rotation and /UserUnit of the single fixture page.
    FixturePage page;
    // When true, the fixture puts the page attributes on the page tree root so that the page
    // inherits them.
    bool inherit = false;
    double unit = 1.0; // the rasteriser ignores /UserUnit: pixels are user units
};

// gtest's printing hook, so a failing case shows its name instead of the struct's raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os)
{
    *os << c.name;
}

class PageGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

// Every page below is displayed as 300 x 400 points; the marks must land in
// the same displayed place whatever the rotation, boxes or unit.
TEST_P(PageGeometry, DrawsInTheDisplayedPage)
{
    const GeometryCase& c = GetParam();
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    FixtureOptions options;
    options.inheritFromRoot = c.inherit;
    writeFixturePdf(in, {c.page}, options);

    PdfDocument doc;
    ASSERT_TRUE(doc.open(in).ok());
    // pageSize reports the displayed size after rotation, crop and unit, so it is 300 x 400 for
    // every case. For "userUnit", a 150 x 200 media box times 2 gives 300 x 400.
    EXPECT_NEAR(doc.pageSize(0).width(), 300, 1e-6);
    EXPECT_NEAR(doc.pageSize(0).height(), 400, 1e-6);
    ASSERT_TRUE(overlayMarks(doc, 0).ok());
    ASSERT_TRUE(doc.save(out).ok());

    const auto images = rasterize(out);
    ASSERT_EQ(images.size(), 1u);
    const QImage& img = images[0];
    const double u = c.unit;
    // With unit 2 the rasteriser produces 150 x 200 pixels, because it treats one user unit as one
    // pixel.
    EXPECT_NEAR(img.width(), 300 / u, 1);
    EXPECT_NEAR(img.height(), 400 / u, 1);
    // Converts displayed points to pixel indices. With u = 2, the red probe (80, 110) reads pixel
    // (40, 55).
    auto px = [&](double x, double y) { return img.pixel(int(x / u), int(y / u)); };
    EXPECT_TRUE(near(px(80, 110), Qt::red)) << std::hex << px(80, 110);
    EXPECT_TRUE(near(px(4, 4), Qt::blue)) << std::hex << px(4, 4);
    // Probes just left of the red box (it starts at x 60) and just below it (it ends at y 120),
    // then the far corner, so the marks must not be larger or displaced.
    EXPECT_TRUE(near(px(50, 110), Qt::white));
    EXPECT_TRUE(near(px(80, 130), Qt::white));
    EXPECT_TRUE(near(px(295, 395), Qt::white));
}

// Builds a fixture page. The crop box stays empty unless given, and unit is passed through as is.
FixturePage geomPage(QRectF media, int rotate, std::optional<QRectF> crop = {}, double unit = 0)
{
    FixturePage p;
    p.mediaBox = media;
    p.rotate = rotate;
    p.cropBox = crop;
    p.userUnit = unit;
    return p;
}

// Each layout displays as 300 x 400. Media boxes of 400 x 300 are turned by 90, 270, -90 or 450
// degrees; 450 acts as 90 and -90 as 270. "mediaBoxOffOrigin" uses a box starting at (100, -200).
// "cropBoxRotated" crops 400 x 300 and then turns it. "cropBoxBeyondMedia" has a crop larger than
// the media box, yet the page is still 300 x 400 as the media box is.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageGeometry,
    ::testing::Values(
        GeometryCase{"upright", geomPage({0, 0, 300, 400}, 0)},
        GeometryCase{"rotate90", geomPage({0, 0, 400, 300}, 90)},
        GeometryCase{"rotate180", geomPage({0, 0, 300, 400}, 180)},
        GeometryCase{"rotate270", geomPage({0, 0, 400, 300}, 270)},
        GeometryCase{"rotateMinus90", geomPage({0, 0, 400, 300}, -90)},
        GeometryCase{"rotate450", geomPage({0, 0, 400, 300}, 450)},
        GeometryCase{"mediaBoxOffOrigin", geomPage({100, -200, 300, 400}, 0)},
        GeometryCase{"cropBoxInside", geomPage({0, 0, 500, 600}, 0, QRectF(50, 80, 300, 400))},
        GeometryCase{"cropBoxRotated", geomPage({0, 0, 600, 500}, 270, QRectF(30, 40, 400, 300))},
        GeometryCase{"cropBoxBeyondMedia",
                     geomPage({0, 0, 300, 400}, 0, QRectF(-50, -50, 1000, 1000))},
        GeometryCase{"userUnit", geomPage({0, 0, 150, 200}, 0, {}, 2.0), false, 2.0},
        GeometryCase{"inheritedRotateAndBox", geomPage({0, 0, 400, 300}, 90), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Content appended after the green square on the fixture page; name labels the generated test.
struct ContentCase
{
    const char* name;
    const char* content;
};

void PrintTo(const ContentCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExistingContent : public ::testing::TestWithParam<ContentCase>
{
};

// Existing content that leaves the graphics state changed must neither move
// the watermark nor lose its own look (a green square at the page's
// bottom-left, drawn before the state is disturbed).
TEST_P(ExistingContent, DoesNotMoveTheWatermark)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    FixturePage page = geomPage({0, 0, 300, 400}, 0);
    // The green square is painted at the page's own origin (bottom-left) before the disturbing
    // content. It is probed at pixel (5, 395), near the bottom of the 400-pixel image.
    page.content = QByteArray("0 1 0 rg 0 0 20 20 re f\n") + GetParam().content;
    writeFixturePdf(in, {page});

    PdfDocument doc;
    ASSERT_TRUE(doc.open(in).ok());
    ASSERT_TRUE(overlayMarks(doc, 0).ok());
    ASSERT_TRUE(doc.save(out).ok());
    const auto images = rasterize(out);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(near(images[0].pixel(80, 110), Qt::red)) << std::hex << images[0].pixel(80, 110);
    EXPECT_TRUE(near(images[0].pixel(4, 4), Qt::blue));
    EXPECT_TRUE(near(images[0].pixel(50, 110), Qt::white));
    EXPECT_TRUE(near(images[0].pixel(5, 395), Qt::green));
}

// Each case leaves the state disturbed differently. "moreClosesThanOpens" pops below the start and
// then scales. "unclosedOpensWithCm" flips y and leaves two q open. "strayCm" scales without any
// q. "clipNeverRestored" leaves a 10 x 10 clip at the origin, which would hide the red mark if it
// stayed in force. The last case hides Q inside a string and inline image data, so a plain
// character count would miscount.
INSTANTIATE_TEST_SUITE_P(
    Unbalanced, ExistingContent,
    ::testing::Values(ContentCase{"moreClosesThanOpens", "Q Q 3 0 0 3 40 40 cm 1 1 0 rg"},
                      ContentCase{"unclosedOpensWithCm", "q 2 0 0 -2 0 400 cm q 0.5 g 8 w"},
                      ContentCase{"strayCm", "0.5 0 0 0.5 100 100 cm 45 w 0 0 1 RG"},
                      ContentCase{"clipNeverRestored", "0 0 10 10 re W n"},
                      ContentCase{
                          "operatorsInStringsAndImages",
                          "q BT (Q Q) Tj ET BI /W 2 /H 1 /CS /G /BPC 8 ID QQ EI 2 0 0 2 0 0 cm"}),
    [](const auto& info) { return std::string(info.param.name); });

// Alpha of fills, images and shadings must survive into the PDF; each colour is checked after
// blending over the white page.
TEST(PdfCanvas, PaintsKeepTheirAlpha)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    writeFixturePdf(in, {geomPage({0, 0, 300, 400}, 0)});
    PdfDocument doc;
    ASSERT_TRUE(doc.open(in).ok());

    QImage halfRed(20, 10, QImage::Format_ARGB32);
    // Red at alpha 128 over white blends to about (255, 127, 127), which is what the probe at
    // (120, 30) expects.
    halfRed.fill(QColor(255, 0, 0, 128));
    QImage opaqueBlue(20, 10, QImage::Format_ARGB32);
    opaqueBlue.fill(QColor(0, 0, 255));
    auto image1 = doc.addImage(halfRed);
    auto image2 = doc.addImage(opaqueBlue);
    ASSERT_TRUE(image1.ok() && image2.ok());

    PdfCanvas canvas = doc.beginForm(doc.pageSize(0));
    QPainterPath box;
    box.addRect(10, 10, 40, 40);
    // Green 128 at alpha 128 over white gives about 0.5 * 0 + 0.5 * 255 = 127 red and 0.5 * 128 +
    // 0.5 * 255 = 191 green, hence (127, 191, 127).
    canvas.fillPath(box, QColor(0, 128, 0, 128));
    canvas.drawImage(image1.value(), QRectF(100, 10, 40, 40));
    // A 20 x 10 pixel image is stretched into a 40 x 20 box spanning x 200..240 and y 10..30. The
    // probe at (235, 25) lies inside it, and the probe at (220, 35) lies just below it.
    canvas.drawImage(image2.value(), QRectF(200, 10, 40, 20));
    QPainterPath band;
    band.addRect(10, 200, 280, 30);
    // Axial blend from red at x 10 to blue at x 290. The midpoint x 150 is (150 - 10) / 280 = 0.5
    // of the way, so the probe expects about (128, 0, 127).
    canvas.fillPathAxial(band, {10, 0}, Qt::red, {290, 0}, Qt::blue, 255);
    auto form = doc.finishForm(std::move(canvas));
    ASSERT_TRUE(form.ok());
    ASSERT_TRUE(doc.overlayForm(0, form.value()).ok());
    ASSERT_TRUE(doc.save(out).ok());

    const auto images = rasterize(out);
    ASSERT_EQ(images.size(), 1u);
    const QImage& img = images[0];
    EXPECT_TRUE(near(img.pixel(30, 30), QColor(127, 191, 127))) << std::hex << img.pixel(30, 30);
    EXPECT_TRUE(near(img.pixel(120, 30), QColor(255, 127, 127))) << std::hex << img.pixel(120, 30);
    // The image fills its box (40 x 20 here), not its pixel size.
    EXPECT_TRUE(near(img.pixel(235, 25), Qt::blue));
    EXPECT_TRUE(near(img.pixel(220, 35), Qt::white));
    // The ends of the band are checked with a tolerance of 20, since the colour is already mixing
    // a little a few points in.
    EXPECT_TRUE(near(img.pixel(12, 215), Qt::red, 20)) << std::hex << img.pixel(12, 215);
    EXPECT_TRUE(near(img.pixel(287, 215), Qt::blue, 20)) << std::hex << img.pixel(287, 215);
    EXPECT_TRUE(near(img.pixel(150, 215), QColor(128, 0, 127), 20));
    // The band covers y 200..230, so y 235 must stay white.
    EXPECT_TRUE(near(img.pixel(150, 235), Qt::white));
}

// Pages of different sizes share one resource dictionary that already holds
// the name the first form would take: each page must show its own form and
// the existing resource must stay as it was.
TEST(PdfCanvas, SharedResourcesAndTakenNames)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    FixtureOptions options;
    // The fixture puts an XObject under this name in the resources shared by all pages, and the
    // tall page's content draws it.
    options.sharedXObjectName = "/IkmFx0";
    FixturePage tall = geomPage({0, 0, 300, 400}, 0);
    tall.content = "/IkmFx0 Do";
    FixturePage wide = geomPage({0, 0, 400, 300}, 0);
    // Pages 0 and 2 have the same tall layout, and page 1 is wide (400 x 300). All three use the
    // shared resource dictionary.
    writeFixturePdf(in, {tall, wide, tall}, options);

    PdfDocument doc;
    ASSERT_TRUE(doc.open(in).ok());
    std::vector<PdfForm> forms;
    // Each form is built at its own page's size, with its red box at a different place, so the two
    // forms cannot be swapped without failing a probe.
    for (int page : {0, 1}) {
        const QPointF at = page == 0 ? QPointF(60, 100) : QPointF(300, 200);
        PdfCanvas canvas = doc.beginForm(doc.pageSize(page));
        QPainterPath p;
        p.addRect(QRectF(at, QSizeF(40, 20)));
        canvas.fillPath(p, Qt::red);
        auto form = doc.finishForm(std::move(canvas));
        ASSERT_TRUE(form.ok());
        forms.push_back(form.value());
    }
    ASSERT_TRUE(doc.overlayForm(0, forms[0]).ok());
    ASSERT_TRUE(doc.overlayForm(1, forms[1]).ok());
    // Page 2 reuses page 0's form, so one form object is placed on two pages.
    ASSERT_TRUE(doc.overlayForm(2, forms[0]).ok());
    ASSERT_TRUE(doc.save(out).ok());

    int rc = 0;
    // qpdf --check must exit with 0, which proves the structure is sound as well as the rendering.
    const QString check = runQpdf({QStringLiteral("--check"), out}, &rc);
    EXPECT_EQ(rc, 0) << check.toStdString();
    const auto images = rasterize(out);
    ASSERT_EQ(images.size(), 3u);
    for (int i : {0, 2}) {
        // On the tall pages the box covers x 60..100, so x 150 must be white there.
        EXPECT_TRUE(near(images[size_t(i)].pixel(80, 110), Qt::red)) << "page " << i;
        EXPECT_TRUE(near(images[size_t(i)].pixel(150, 110), Qt::white)) << "page " << i;
    }
    // On the wide page the box starts at (300, 200); the tall pages' spot (80, 110) must stay
    // white.
    EXPECT_TRUE(near(images[1].pixel(320, 210), Qt::red));
    EXPECT_TRUE(near(images[1].pixel(80, 110), Qt::white));
}

TEST(PdfCanvas, SavesVersion14AndReplacesAtomically)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    FixtureOptions options;
    options.version = "1.7";
    writeFixturePdf(in, {geomPage({0, 0, 300, 400}, 0), geomPage({0, 0, 300, 400}, 0)}, options);
    {
        // A stale file already sits at the output path; save must replace it whole.
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("stale output");
    }
    PdfDocument doc;
    ASSERT_TRUE(doc.open(in).ok());
    ASSERT_TRUE(overlayMarks(doc, 1).ok());
    ASSERT_TRUE(doc.save(out, {true}).ok());
    // The output header reads 1.4 even though the input declared 1.7.
    EXPECT_EQ(fileHead(out), QByteArray("%PDF-1.4"));
    int rc = 0;
    // Both pages survive, and the mark was placed on the second page only.
    EXPECT_EQ(runQpdf({QStringLiteral("--show-npages"), out}, &rc).trimmed(), QStringLiteral("2"));
    const QString check = runQpdf({QStringLiteral("--check"), out}, &rc);
    EXPECT_EQ(rc, 0) << check.toStdString();
    // Only in.pdf and out.pdf remain, so no temporary file is left behind after the replacement.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    // A folder that does not exist: a reason, and nothing written anywhere.
    const QString missing = dir.filePath(QStringLiteral("no/such/out.pdf"));
    // The parent folders do not exist, so save must fail with this exact reason before it writes
    // anything.
    auto failed = doc.save(missing);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.reason(), QStringLiteral("output folder not writable"));
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

// Both a file that is not a PDF and a path that does not exist must fail to open with a non-empty
// reason.
TEST(PdfCanvas, OpenFailsWithAReason)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.pdf"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a PDF at all");
    f.close();
    for (const QString& path : {junk, dir.filePath(QStringLiteral("missing.pdf"))}) {
        // Each path gets a fresh document, so the second failure does not depend on state left by
        // the first.
        PdfDocument doc;
        auto opened = doc.open(path);
        EXPECT_FALSE(opened.ok()) << path.toStdString();
        EXPECT_FALSE(opened.reason().isEmpty());
    }
}

// Compresses with zlib, whose format FlateDecode reads. The buffer starts at compressBound's
// worst-case size, and compress updates size, which is then used to trim the buffer to the bytes
// actually produced.
std::string deflated(const std::string& text)
{
    uLongf size = compressBound(uLong(text.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
    out.resize(size);
    return out;
}

// Page content as stored: raw bytes, filter and decode parameters.
struct StoredContent
{
    const char* name;
    std::string raw;
    const char* filter = nullptr; // PDF syntax, or none
    // DecodeParms in PDF syntax, or none.
    const char* parms = nullptr;
    int opens = -1; // the prefix's q count when known
};

// Content streams in every form a file may hold them; each page's gets
// written raw, so the reader sees exactly these bytes.
std::vector<StoredContent> storedContents()
{
    const std::string unbalanced = "Q Q 3 0 0 3 40 40 cm 1 1 0 rg";
    std::string truncated = deflated(unbalanced);
    // Keeping only the first half of the compressed bytes makes decoding end early.
    truncated.resize(truncated.size() / 2);
    std::string damaged = deflated(unbalanced);
    // Changes one byte in the middle so the Flate data no longer decodes as written.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5a);
    // Where known, opens is one minus the content's minimum depth. "Q Q 3 0 0 3 ..." dips to -2,
    // so it is 3; "Q q q" dips to -1, so 2; "q q (Q) Tj" never dips, so 1. Entries left at -1 are
    // damaged or mixed, and the balance check skips them.
    return {
        {"flate", deflated(unbalanced), "/FlateDecode", nullptr, 3},
        {"flateInArray", deflated("Q q q"), "[/FlateDecode]", nullptr, 2},
        {"plain", "q q (Q) Tj", nullptr, nullptr, 1},
        {"flateThenJunk", deflated("Q") + "\n\njunk", "/FlateDecode"},
        {"flateCutOff", truncated, "/FlateDecode"},
        {"flateDamaged", damaged, "/FlateDecode"},
        {"flateWithParms", deflated("Q Q Q"), "/FlateDecode", "<< /Predictor 1 >>", 4},
        {"hex", "51 20 51>", "/ASCIIHexDecode", nullptr, 3},
        {"hexThenFlate", "", "[/ASCIIHexDecode /FlateDecode]"},
        {"unknownFilter", "Q", "/NoSuchDecode", nullptr, 1},
    };
}

// A file of `pageCount` pages cycling through storedContents(); every 11th
// page also carries the first page's stream in a contents array, and every
// 13th shares the contents of the page before it.
bool isPlainPage(int i)
{
    return i % 11 != 10 && i % 13 != 12;
}

void writeStoredContentPdf(const QString& path, int pageCount)
{
    const std::vector<StoredContent> contents = storedContents();
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    QPDFObjectHandle first;
    QPDFObjectHandle previous;
    for (int i = 0; i < pageCount; ++i) {
        // Pages cycle through the stored contents, so with 10 entries page 23 uses entry 3,
        // "flateWithParms".
        const StoredContent& c = contents[size_t(i) % contents.size()];
        std::string raw = c.raw;
        // This entry's bytes are built here: the deflated "Q" written as uppercase hex digits,
        // then the ">" that ends ASCIIHexDecode data.
        if (std::strcmp(c.name, "hexThenFlate") == 0) {
            for (unsigned char b : deflated("Q")) {
                static const char kHex[] = "0123456789ABCDEF";
                raw += kHex[b >> 4];
                raw += kHex[b & 15];
            }
            raw += '>';
        }
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        // Stores the bytes exactly as given and only declares the filter and parameters; nothing
        // is encoded here.
        stream.replaceStreamData(
            raw, c.filter ? QPDFObjectHandle::parse(c.filter) : QPDFObjectHandle::newNull(),
            c.parms ? QPDFObjectHandle::parse(c.parms) : QPDFObjectHandle::newNull());
        QPDFObjectHandle contentsObj = stream;
        // The shared case is checked first, so a page that is both 12 mod 13 and 10 mod 11 shares
        // the previous contents. That object may itself be an array.
        if (i % 13 == 12) {
            contentsObj = previous;
        } else if (i % 11 == 10) {
            // The array holds page 0's stream followed by this page's, so page 0's stream is read
            // once more. Page 0 is never an array page, so first is always set by then.
            contentsObj = QPDFObjectHandle::newArray();
            contentsObj.appendItem(first);
            contentsObj.appendItem(stream);
        }
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 400] >>");
        page.replaceKey("/Contents", contentsObj);
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        // Passing false appends the page at the end, keeping the pages in loop order.
        pages.addPage(pdf.makeIndirectObject(page), false);
        if (i == 0) {
            first = stream;
        }
        previous = contentsObj;
    }
    const QByteArray fileName = QFile::encodeName(path); // the writer keeps the pointer
    QPDFWriter writer(pdf, fileName.constData());
    // Preserves the stored bytes and decodes nothing, so damaged and unknown-filter streams reach
    // the file exactly as built.
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.setDecodeLevel(qpdf_dl_none);
    // Gives the same file ID for the same content.
    writer.setDeterministicID(true);
    writer.write();
}

// Returns an empty array when the file cannot be opened, which makes a later comparison fail
// instead of crashing.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A red 40 x 20 box at (60, 100), in the size of the first page.
Result<PdfForm> redBoxForm(PdfDocument& doc)
{
    // Delegates to the shared fixture helper with this test file's box.
    return test::redBoxForm(doc, QRectF(60, 100, 40, 20));
}

// Measuring many pages at once (in chunks, on helper threads, decoding plain
// Flate itself) must come to exactly what measuring each page alone through
// qpdf's filters does, damaged and unusual streams included.
TEST(PdfCanvas, OverlayingManyPagesMatchesOneByOne)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    constexpr int kPages = 1100; // more than two chunks
    writeStoredContentPdf(in, kPages);

    // Overlays the same form on every page, either in one overlayForms call or one overlayForm
    // call per page, then saves with the same options both ways.
    auto overlayAll = [&](bool together, const QString& out) {
        PdfDocument doc;
        ASSERT_TRUE(doc.open(in).ok());
        ASSERT_EQ(doc.pageCount(), kPages);
        auto form = redBoxForm(doc);
        ASSERT_TRUE(form.ok());
        std::vector<int> pages;
        for (int i = 0; i < kPages; ++i) {
            pages.push_back(i);
        }
        if (together) {
            ASSERT_TRUE(doc.overlayForms(pages, std::vector<PdfForm>(pages.size(), form.value())));
        } else {
            for (int page : pages) {
                ASSERT_TRUE(doc.overlayForm(page, form.value()));
            }
        }
        ASSERT_TRUE(doc.save(out, {true}).ok());
    };
    const QString together = dir.filePath(QStringLiteral("together.pdf"));
    const QString alone = dir.filePath(QStringLiteral("alone.pdf"));
    overlayAll(true, together);
    overlayAll(false, alone);
    // The batch path, with its chunks and its own Flate decoding, must produce the very same bytes
    // as the single-page path.
    EXPECT_EQ(fileBytes(together), fileBytes(alone));

    // And what both did is right where the content's balance is plain.
    QPDF result;
    result.processFile(QFile::encodeName(together).constData());
    std::vector<QPDFObjectHandle> pages = result.getAllPages();
    const std::vector<StoredContent> contents = storedContents();
    for (int i = 0; i < kPages; ++i) {
        const StoredContent& c = contents[size_t(i) % contents.size()];
        // Skips contents whose balance is not fixed (opens < 0) and pages whose contents are an
        // array or shared.
        if (c.opens < 0 || !isPlainPage(i)) {
            continue;
        }
        // After overlaying, /Contents is an array whose first stream is the prefix. Its count of
        // 'q' characters must equal opens; for example, the "flate" page that dips to -2 gets 3.
        const auto data = pages[size_t(i)].getKey("/Contents").getArrayItem(0).getStreamData();
        const std::string prefix(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        EXPECT_EQ(std::count(prefix.begin(), prefix.end(), 'q'), c.opens) << c.name;
    }
}

// Depths measured beforehand by a reader of their own (as the source is,
// while qpdf makes the working copy) must be what the document's own scan
// finds, and overlaying with them must give the same file to the byte. A
// page listed twice holds new content the second time; a list of the wrong
// length is ignored.
TEST(PdfCanvas, PreMeasuredDepthsMatchTheDocumentsScan)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    constexpr int kPages = 600; // more than one chunk
    writeStoredContentPdf(in, kPages);

    // Measures depths straight from the source file with the library's separate reader.
    const Result<std::vector<QDepth>> measured = measurePageDepths(in, nullptr);
    ASSERT_TRUE(measured.ok()) << measured.reason().toStdString();
    ASSERT_EQ(measured.value().size(), size_t(kPages));
    // qpdf decodes and compresses again what it can when it makes the
    // working copy; the balance must carry over all the same.
    const QString copy = dir.filePath(QStringLiteral("copy.pdf"));
    int rc = -1;
    // Makes a decrypted 1.4 copy with the qpdf tool. qpdf exits with 3 when it succeeds with
    // warnings, and the damaged streams are expected to produce warnings.
    const QString log = runQpdf(
        {QStringLiteral("--decrypt"), QStringLiteral("--force-version=1.4"), in, copy}, &rc);
    ASSERT_TRUE(rc == 0 || rc == 3) << log.toStdString();
    // The depths measured from the source must match ContentDepths on the source and on qpdf's
    // rewritten copy, page by page.
    for (const QString& path : {in, copy}) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(path).constData());
        std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
        ASSERT_EQ(pages.size(), size_t(kPages));
        ContentDepths scan(pdf, pages);
        for (int i = 0; i < kPages; ++i) {
            const QDepth expected = scan.contentDepth(pages[size_t(i)].getKey("/Contents"));
            const QDepth got = measured.value()[size_t(i)];
            EXPECT_EQ(std::pair(got.minDepth, got.endDepth),
                      std::pair(expected.minDepth, expected.endDepth))
                << path.toStdString() << " page " << i;
        }
    }

    std::vector<int> pages;
    for (int i = 0; i < kPages; ++i) {
        pages.push_back(i);
    }
    // Page 1 appears again at position 3, and page 0 again at the end. Their second overlays see
    // content that the first overlays already changed.
    pages.insert(pages.begin() + 3, 1);
    pages.push_back(0);
    // One entry short of the page count, so overlayForms must ignore it and scan the pages itself.
    const std::vector<QDepth> shortList(measured.value().begin(), measured.value().end() - 1);
    // Each run overlays the red box on the page list, passing the given depths or none, and
    // returns the saved bytes. Every run writes the same out.pdf and reads it back at once.
    auto overlayAll = [&](const std::vector<QDepth>* known) {
        PdfDocument doc;
        EXPECT_TRUE(doc.open(in).ok());
        auto form = redBoxForm(doc);
        EXPECT_TRUE(form.ok());
        EXPECT_TRUE(
            doc.overlayForms(pages, std::vector<PdfForm>(pages.size(), form.value()), known).ok());
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        EXPECT_TRUE(doc.save(out, {true}).ok());
        return fileBytes(out);
    };
    const QByteArray scanned = overlayAll(nullptr);
    ASSERT_FALSE(scanned.isEmpty());
    // Pre-measured depths and an ignored short list must both give the same bytes as the
    // document's own scan.
    EXPECT_EQ(overlayAll(&measured.value()), scanned);
    EXPECT_EQ(overlayAll(&shortList), scanned);
}

TEST(PdfCanvas, OverlayFormsRefusesMismatchedLists)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    writeFixturePdf(in, {geomPage({0, 0, 300, 400}, 0)});
    PdfDocument doc;
    ASSERT_TRUE(doc.open(in).ok());
    // One page and no forms: the lists differ in length, so the call fails.
    EXPECT_FALSE(doc.overlayForms({0}, {}).ok());
    // A page that does not exist fails with a reason, as overlayForm does.
    auto form = doc.finishForm(doc.beginForm(doc.pageSize(0)));
    ASSERT_TRUE(form.ok());
    // Page 5 does not exist in a one-page file, so the call fails even though the lists match.
    EXPECT_FALSE(doc.overlayForms({0, 5}, {form.value(), form.value()}).ok());
}

} // namespace
