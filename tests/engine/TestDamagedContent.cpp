// Pages whose own content does not end cleanly: viewers read a page's
// content streams as one, so whatever such content leaves open (or a stream
// that stops decoding) would swallow or cut off the watermark drawn after
// it. Such a page's content is drawn from a form of its own; sound pages
// stay exactly as they were.

#include "PdfFixtures.h"
#include "pdf/ContentScan.h"
#include "pdf/PdfCanvas.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPainterPath>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace ikm::engine {
using namespace ikm::pdf;
namespace {

using test::near;
using test::rasterize;
using test::runQpdf;

// ---------------------------------------------------------------------------
// The scanner's verdict on how content ends.

struct EndCase
{
    const char* content;
    ContentFlaw flaw;
};

TEST(ContentEnd, TellsCleanEndsFromOpenOnes)
{
    const std::vector<EndCase> cases = {
        {"0 0 1 rg 10 10 50 50 re f", ContentFlaw::None},
        {"BT /F1 12 Tf (a (nested) \\) string) Tj [(A) -20 <0041>] TJ ET", ContentFlaw::None},
        {"/OC << /Type /OCMD /P [1 2] >> BDC EMC <> Tj", ContentFlaw::None},
        {"BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI Q", ContentFlaw::None},
        {"true false null 0 0 1 rg % a comment at the end", ContentFlaw::None},
        {"0 0 1 rg (open", ContentFlaw::OpenString},
        {"0 0 1 rg <4142", ContentFlaw::OpenString},
        {"[(A) 2 (B)", ContentFlaw::OpenArray},
        {"/Span << /ActualText (x) BDC", ContentFlaw::OpenDictionary},
        {"BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02", ContentFlaw::OpenImage},
        {"0 0 1 rg 10 10", ContentFlaw::LeftOperands},
        {"/Gs0", ContentFlaw::LeftOperands},
        {"null", ContentFlaw::LeftOperands},
        {"[1 2]", ContentFlaw::LeftOperands},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string text(c.content);
        EXPECT_EQ(scanGraphicsStateDepth(text.data(), text.size()).flaw, c.flaw);
        // Fed a byte at a time, as decoded data may arrive.
        GraphicsStateScanner scanner;
        for (char ch : text) {
            scanner.feed(&ch, 1);
        }
        EXPECT_EQ(scanner.finish().flaw, c.flaw);
    }
}

// Operands may continue into the next stream of a page's content; an open
// string may not.
TEST(ContentEnd, OperandsMayContinueIntoTheNextStream)
{
    const QDepth operands{0, 0, ContentFlaw::LeftOperands};
    const QDepth clean{0, 0, ContentFlaw::None};
    const QDepth open{0, 0, ContentFlaw::OpenString};
    EXPECT_TRUE(operands.then(clean).sound());
    EXPECT_EQ(open.then(clean).flaw, ContentFlaw::OpenString);
    EXPECT_EQ(clean.then(operands).flaw, ContentFlaw::LeftOperands);
}

// ---------------------------------------------------------------------------
// Damaged pages watermarked and rendered by two independent engines.

struct Obj
{
    int number;
    std::string body;
};

std::string streamObject(const std::string& data, const std::string& extra = {})
{
    return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data +
           "\nendstream";
}

// A classic file with one cross-reference table; `header` decides whether
// the engine may save it as a patch of itself (1.4) or rewrites it.
QByteArray plainPdf(const std::vector<Obj>& objects, const char* header = "%PDF-1.4")
{
    std::string text = std::string(header) + "\n%\xe2\xe3\xcf\xd3\n";
    int size = 1;
    for (const Obj& o : objects) {
        size = std::max(size, o.number + 1);
    }
    std::vector<size_t> offsets(size_t(size), 0);
    for (const Obj& o : objects) {
        offsets[size_t(o.number)] = text.size();
        text += std::to_string(o.number) + " 0 obj\n" + o.body + "\nendobj\n";
    }
    const size_t xref = text.size();
    text += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
    for (int i = 1; i < size; ++i) {
        char line[21];
        std::snprintf(line, sizeof(line), "%010zu 00000 n\r\n", offsets[size_t(i)]);
        text += std::string(line, 20);
    }
    text += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return QByteArray::fromStdString(text);
}

std::string deflate(const std::string& data)
{
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 9);
    out.resize(size);
    return out;
}

// The page's own drawing: blue at the bottom left, green at the top right,
// a grey bar along the bottom; a page 200 units square.
const std::string kDrawing = "q 0 0 1 rg 20 20 60 60 re f Q\n"
                             "q 0 0.6 0 rg 120 120 60 60 re f Q\n"
                             "0.5 g 10 2 180 8 re f\n";
// The watermark: red, at the top left (displayed space, y down).
const QRectF kMark(20, 20, 60, 30);

struct DamageCase
{
    const char* name;
    // The page's content streams (at least one).
    std::vector<std::string> streams;
    // Extra dictionary entries of each stream.
    std::vector<std::string> extras;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<DamageCase> damageCases()
{
    // Long enough that a stream cut in half still holds the whole drawing.
    const std::string padding = "% " + std::string(600, 'x') + "\n";
    const std::string flate = deflate(kDrawing + padding + padding + "0 g 0 0 5 5 re f\n");
    return {
        {"flateCutPartWay", {flate.substr(0, flate.size() * 2 / 3)}, {" /Filter /FlateDecode"}},
        {"unterminatedString", {kDrawing + "BT /F1 9 Tf (never closed Tj\n"}, {}},
        {"unterminatedArray", {kDrawing + "[1 2 3\n"}, {}},
        {"unterminatedDictionary", {kDrawing + "/P << /MCID 0\n"}, {}},
        {"inlineImageWithoutEnd",
         {kDrawing + "q 10 0 0 10 150 30 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\x80\x80\x10"},
         {}},
        {"leftoverOperands", {kDrawing + "1 0 0 0.5 0 0\n"}, {}},
        {"secondStreamUnterminated", {kDrawing, "0 0 1 RG (open\n"}, {}},
    };
}

QByteArray damagedPdf(const DamageCase& c, const char* header)
{
    std::string kids;
    std::string contents = "[";
    std::vector<Obj> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
    };
    for (size_t i = 0; i < c.streams.size(); ++i) {
        const int number = 5 + int(i);
        contents += std::to_string(number) + " 0 R ";
        objects.push_back(
            {number, streamObject(c.streams[i], i < c.extras.size() ? c.extras[i] : "")});
    }
    contents += "]";
    objects.push_back({3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 4 0 R "
                          "/Contents " +
                              contents + " >>"});
    objects.push_back({4, "<< /ProcSet [/PDF /Text /ImageB] >>"});
    std::sort(objects.begin(), objects.end(),
              [](const Obj& a, const Obj& b) { return a.number < b.number; });
    return plainPdf(objects, header);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Page 1 of `pdf` as MuPDF draws it at 72 dpi.
QImage mupdfRender(const QString& pdf)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page.png"));
    QProcess p;
    p.start(QStringLiteral("mutool"),
            {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
             QStringLiteral("72"), QStringLiteral("-o"), png, pdf, QStringLiteral("1")});
    if (!p.waitForFinished(60000)) {
        ADD_FAILURE() << "mutool did not finish on " << pdf.toStdString();
        return {};
    }
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

QImage popplerRender(const QString& pdf)
{
    const auto pages = rasterize(pdf);
    return pages.empty() ? QImage() : pages.front();
}

// Pixels outside `skip` whose channels differ by more than a little.
int differingPixels(const QImage& a, const QImage& b, const QRect& skip)
{
    if (a.size() != b.size()) {
        return a.width() * a.height() + 1;
    }
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!skip.contains(x, y) && !near(a.pixel(x, y), QColor(b.pixel(x, y)), 16)) {
                ++count;
            }
        }
    }
    return count;
}

// Draws a red box at kMark over every page and saves; `ahead` hands the
// overlay the measure of the source made on its own (as the batch does).
Result<void> watermark(const QString& in, const QString& out, bool ahead)
{
    PdfDocument doc;
    if (auto opened = doc.open(in); !opened) {
        return opened;
    }
    auto form = test::redBoxForm(doc, kMark);
    if (!form) {
        return Result<void>::failure(form.reason());
    }
    Result<std::vector<QDepth>> known = measurePageDepths(in, nullptr);
    if (ahead && !known) {
        return Result<void>::failure(QStringLiteral("measure ahead: ") + known.reason());
    }
    std::vector<int> pages;
    for (int i = 0; i < doc.pageCount(); ++i) {
        pages.push_back(i);
    }
    const std::vector<PdfForm> forms(pages.size(), form.value());
    if (auto placed = doc.overlayForms(pages, forms, ahead ? &known.value() : nullptr); !placed) {
        return placed;
    }
    PdfDocument::SaveOptions options;
    options.deterministicId = true;
    return doc.save(out, options);
}

class DamagedPage : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(DamagedPage, KeepsItsDrawingAndShowsTheWatermarkInBothEngines)
{
    QTemporaryDir dir;
    const DamageCase& c = GetParam();
    struct Mode
    {
        const char* name;
        const char* header; // 1.4: saved as a patch; 1.5: rewritten by qpdf
        bool ahead;
    };
    for (const Mode& mode : {Mode{"patched, scanned in place", "%PDF-1.4", false},
                             Mode{"patched, measured ahead", "%PDF-1.4", true},
                             Mode{"rewritten, scanned in place", "%PDF-1.5", false},
                             Mode{"rewritten, measured ahead", "%PDF-1.5", true}}) {
        SCOPED_TRACE(mode.name);
        const QString in = dir.filePath(QStringLiteral("in.pdf"));
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        writeFile(in, damagedPdf(c, mode.header));
        const auto measured = measurePageDepths(in, nullptr);
        ASSERT_TRUE(measured.ok()) << measured.reason().toStdString();
        EXPECT_FALSE(measured.value().at(0).sound()) << "damage seen";
        const auto done = watermark(in, out, mode.ahead);
        ASSERT_TRUE(done.ok()) << done.reason().toStdString();

        int rc = -1;
        const QString check = runQpdf({QStringLiteral("--check"), out}, &rc);
        // A stream that does not decode still does not: qpdf warns (3).
        EXPECT_TRUE(rc == 0 || (rc == 3 && c.extras.size() == 1)) << check.toStdString();

        const QRect mark = kMark.toAlignedRect();
        const QRect around = mark.adjusted(-2, -2, 2, 2);
        for (const auto& [engine, render] :
             {std::pair("pdftoppm", &popplerRender), std::pair("mutool", &mupdfRender)}) {
            SCOPED_TRACE(engine);
            const QImage before = render(in);
            const QImage after = render(out);
            ASSERT_FALSE(before.isNull());
            ASSERT_FALSE(after.isNull());
            EXPECT_TRUE(near(after.pixel(mark.center()), Qt::red)) << "watermark shown";
            EXPECT_EQ(differingPixels(before, after, around), 0) << "page's own drawing kept";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedPage, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Sound pages: written exactly as before the check existed.

TEST(SoundPages, AreWrittenByteForByteAsBefore)
{
    QTemporaryDir dir;
    const std::vector<Obj> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Resources << >> /Contents 5 0 R >>"},
        {4, "<< /Type /Page /Parent 2 0 R /Resources << >> /Contents [6 0 R 7 0 R] >>"},
        {5, streamObject(kDrawing + "BT (a (b) c) Tj [(x) 5] TJ ET /P << /MCID 0 >> BDC EMC\n"
                                    "BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI\n")},
        // Operands split from their operator across streams are legal.
        {6, streamObject(kDrawing + "q 1 0 0")},
        {7, streamObject(deflate("rg 100 20 30 30 re f Q\n"), " /Filter /FlateDecode")},
    };
    const QString in = dir.filePath(QStringLiteral("sound.pdf"));
    writeFile(in, plainPdf(objects));
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "measured ahead" : "scanned in place");
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        ASSERT_TRUE(watermark(in, out, ahead).ok());
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.contains("/IkmPage"));
        // The output of the engine before pages were checked for damage, as
        // its drawings have been written since they take one matrix a mark.
        EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString(),
                  "928b7ef7c6461a22055f59712091da160cfa6fca6c3bafb1793dc5db2f14a056");
    }
}

} // namespace
} // namespace ikm::engine
