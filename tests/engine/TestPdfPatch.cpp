// Saving a plain file (as qpdf writes the working copy) as a patch of itself:
// unchanged objects are copied byte for byte, changed ones rewritten, new
// ones appended. Each case lays out its page tree and resources its own way,
// because which object holds a changed dictionary decides what is rewritten.

#include "PdfFixtures.h"
#include "pdf/PdfCanvas.h"
#include "pdf/PdfPatchWriter.h"

#include <QDir>
#include <QFile>
#include <QPainterPath>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ikm::engine {
using namespace ikm::pdf;
namespace {

using test::near;
using test::rasterize;
using test::runQpdf;

struct Obj
{
    int number;
    std::string body;
    int generation = 0;
};

std::string stream(const std::string& data, const std::string& extra = {})
{
    return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data +
           "\nendstream";
}

// A classic PDF 1.4 file: header, `objects` in order, one xref table.
QByteArray plainPdf(const std::vector<Obj>& objects, const std::string& trailerExtra = {})
{
    std::string text = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::pair<size_t, int>> offsets(1, {0, 65535});
    int size = 1;
    for (const Obj& o : objects) {
        size = std::max(size, o.number + 1);
    }
    offsets.assign(size_t(size), {0, -1});
    for (const Obj& o : objects) {
        offsets[size_t(o.number)] = {text.size(), o.generation};
        text += std::to_string(o.number) + " " + std::to_string(o.generation) + " obj\n" + o.body +
                "\nendobj\n";
    }
    const size_t xref = text.size();
    text += "xref\n0 " + std::to_string(size) + "\n";
    for (int i = 0; i < size; ++i) {
        char line[21];
        const auto [offset, gen] = offsets[size_t(i)];
        if (gen < 0) {
            std::snprintf(line, sizeof(line), "%010d %05d f\r\n", 0, i == 0 ? 65535 : 0);
        } else {
            std::snprintf(line, sizeof(line), "%010zu %05d n\r\n", offset, gen);
        }
        text += std::string(line, 20);
    }
    text += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R" + trailerExtra +
            " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return QByteArray::fromStdString(text);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every page's own content: a blue square at the bottom left.
const std::string kPageContent = "0 0 1 rg 10 10 50 50 re f";
const QRectF kMark(100, 100, 40, 20);

// Draws a red box at kMark (displayed space) over every page and saves.
Result<void> watermark(PdfDocument& doc, const QString& out, bool deterministic = false)
{
    std::vector<int> pages;
    std::vector<PdfForm> forms;
    auto form = test::redBoxForm(doc, kMark);
    if (!form) {
        return Result<void>::failure(form.reason());
    }
    for (int i = 0; i < doc.pageCount(); ++i) {
        pages.push_back(i);
        forms.push_back(form.value());
    }
    if (auto placed = doc.overlayForms(pages, forms); !placed) {
        return placed;
    }
    PdfDocument::SaveOptions options;
    options.deterministicId = deterministic;
    return doc.save(out, options);
}

void expectWatermarkedPages(const QString& out, int pageCount)
{
    int rc = -1;
    const QString check = runQpdf({QStringLiteral("--check"), out}, &rc);
    EXPECT_EQ(rc, 0) << check.toStdString();
    const auto images = rasterize(out);
    ASSERT_EQ(int(images.size()), pageCount);
    for (size_t i = 0; i < images.size(); ++i) {
        const QImage& img = images[i];
        EXPECT_TRUE(near(img.pixel(120, 110), Qt::red)) << "mark on page " << i;
        EXPECT_TRUE(near(img.pixel(35, img.height() - 35), Qt::blue)) << "content on page " << i;
        EXPECT_TRUE(near(img.pixel(200, 200), Qt::white)) << "page " << i;
    }
}

struct LayoutCase
{
    const char* name;
    std::vector<Obj> objects;
    int pageCount;
};

std::string page(const std::string& extra, int gen = 0)
{
    return "<< /Type /Page /Parent 2 " + std::to_string(gen) + " R /Contents 5 " +
           std::to_string(gen) + " R" + extra + " >>";
}

const std::string kTwoKids = "/Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300]";

std::vector<LayoutCase> layoutCases()
{
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string plainTree = "<< /Type /Pages " + kTwoKids + " >>";
    return {
        {"resourcesOfEachPage",
         {{1, catalog},
          {2, plainTree},
          {3, page(" /Resources << /ProcSet [/PDF] >>")},
          {4, page(" /Resources << /XObject << >> >>")},
          {5, stream(kPageContent)}},
         2},
        {"resourcesInheritedFromTheTree",
         {{1, catalog},
          {2, "<< /Type /Pages " + kTwoKids + " /Resources << /ProcSet [/PDF] >> >>"},
          {3, page("")},
          {4, page("")},
          {5, stream(kPageContent)}},
         2},
        {"sharedIndirectResources",
         {{1, catalog},
          {2, plainTree},
          {3, page(" /Resources 6 0 R")},
          {4, page(" /Resources 6 0 R")},
          {5, stream(kPageContent)},
          {6, "<< /ProcSet [/PDF] >>"}},
         2},
        {"sharedIndirectXObjects",
         {{1, catalog},
          {2, plainTree},
          {3, page(" /Resources << /XObject 6 0 R >>")},
          {4, page(" /Resources << /XObject 6 0 R >>")},
          {5, stream(kPageContent)},
          {6, "<< >>"}},
         2},
        {"noResourcesAnywhere",
         {{1, catalog}, {2, plainTree}, {3, page("")}, {4, page("")}, {5, stream(kPageContent)}},
         2},
        {"catalogClaimsALaterVersion",
         {{1, "<< /Type /Catalog /Pages 2 0 R /Version /1.7 >>"},
          {2, plainTree},
          {3, page("")},
          {4, page("")},
          {5, stream(kPageContent)}},
         2},
        {"contentsArrayWithANumber",
         {{1, catalog},
          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>"},
          {3, "<< /Type /Page /Parent 2 0 R /Contents [5 0 R 6 0 R] >>"},
          {5, stream(kPageContent)},
          {6, "42"}},
         1},
        {"objectsWithGenerations",
         {{1, "<< /Type /Catalog /Pages 2 3 R >>"},
          {2, "<< /Type /Pages /Kids [3 3 R 4 3 R] /Count 2 /MediaBox [0 0 300 300] >>", 3},
          {3, page("", 3), 3},
          {4, page("", 3), 3},
          {5, stream(kPageContent), 3}},
         2},
    };
}

class PatchLayout : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(PatchLayout, WatermarksEveryPageAndCopiesTheRestVerbatim)
{
    const LayoutCase& c = GetParam();
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const QByteArray source = plainPdf(c.objects);
    writeFile(in, source);

    PdfDocument doc;
    ASSERT_TRUE(doc.open(in).ok());
    ASSERT_TRUE(doc.patchesInPlace());
    const Result<void> saved = watermark(doc, out);
    ASSERT_TRUE(saved.ok()) << saved.reason().toStdString();
    EXPECT_EQ(readFile(in), source);

    expectWatermarkedPages(out, c.pageCount);
    // The page content stream is not touched: its bytes are all there.
    const QByteArray output = readFile(out);
    const std::string content = stream(kPageContent);
    EXPECT_TRUE(output.contains(QByteArray::fromStdString(content)));
    EXPECT_TRUE(output.startsWith("%PDF-1.4\n"));

    QPDF check;
    check.processFile(QFile::encodeName(out).constData());
    EXPECT_FALSE(check.getRoot().hasKey("/Version"));
    EXPECT_FALSE(check.anyWarnings());
}

INSTANTIATE_TEST_SUITE_P(Layouts, PatchLayout, testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<Obj> simpleDocument()
{
    return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages " + kTwoKids + " >>"},
            {3, page("")},
            {4, page("")},
            {5, stream(kPageContent)}};
}

// The file may be replaced between reading and writing (a second run using
// the same name, a user): nothing of the changed file may be mixed in.
TEST(PdfPatch, BaseFileChangedBeforeSavingFailsAndLeavesNothing)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const QByteArray source = plainPdf(simpleDocument());
    struct Change
    {
        const char* what;
        QByteArray bytes;
    };
    QByteArray moved = source;
    moved.replace("4 0 obj", "9 0 obj");
    const std::vector<Change> changes = {
        {"objects renumbered, same size", moved},
        {"cut short", source.left(source.size() / 2)},
    };
    for (const Change& change : changes) {
        writeFile(in, source);
        PdfDocument doc;
        ASSERT_TRUE(doc.open(in).ok());
        ASSERT_TRUE(doc.patchesInPlace());
        writeFile(in, change.bytes);
        const Result<void> saved = watermark(doc, out);
        EXPECT_FALSE(saved.ok()) << change.what;
        EXPECT_FALSE(QFile::exists(out)) << change.what;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << change.what;
    }
}

// Files that are not plain are rewritten whole, and come out as well.
TEST(PdfPatch, OtherFilesAreRewrittenWhole)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    writeFile(plain, plainPdf(simpleDocument()));
    struct Variant
    {
        const char* name;
        std::function<void(QPDFWriter&)> set;
    };
    const std::vector<Variant> variants = {
        {"version 1.7", [](QPDFWriter& w) { w.forcePDFVersion("1.7"); }},
        {"object streams", [](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); }},
        {"linearized", [](QPDFWriter& w) { w.setLinearization(true); }},
    };
    for (const Variant& v : variants) {
        const QString in = dir.filePath(QStringLiteral("in.pdf"));
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        {
            QPDF pdf;
            pdf.processFile(QFile::encodeName(plain).constData());
            const QByteArray name = QFile::encodeName(in); // the writer keeps the pointer
            QPDFWriter writer(pdf, name.constData());
            v.set(writer);
            writer.write();
        }
        PdfDocument doc;
        ASSERT_TRUE(doc.open(in).ok()) << v.name;
        EXPECT_FALSE(doc.patchesInPlace()) << v.name;
        ASSERT_TRUE(watermark(doc, out).ok()) << v.name;
        expectWatermarkedPages(out, 2);
    }

    // A damaged cross-reference table is repaired on reading; offsets from
    // the repair are not trusted for copying.
    QByteArray damaged = plainPdf(simpleDocument());
    damaged.replace("startxref\n", "startxref\n9");
    const QString in = dir.filePath(QStringLiteral("damaged.pdf"));
    const QString out = dir.filePath(QStringLiteral("damaged-out.pdf"));
    writeFile(in, damaged);
    PdfDocument doc;
    ASSERT_TRUE(doc.open(in).ok());
    EXPECT_FALSE(doc.patchesInPlace());
    ASSERT_TRUE(watermark(doc, out).ok());
    expectWatermarkedPages(out, 2);
}

QPDFObjectHandle fileId(const QString& path)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    return pdf.getTrailer().getKey("/ID");
}

// The first /ID names the document and is kept; the second names this file:
// new on every save, or taken from the content when asked for stable bytes.
TEST(PdfPatch, FileIdentifiers)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    writeFile(in, plainPdf(simpleDocument(), " /ID [<00112233445566778899aabbccddeeff> "
                                             "<00112233445566778899aabbccddeeff>]"));
    auto saveAs = [&](const QString& name, bool deterministic) {
        const QString out = dir.filePath(name);
        PdfDocument doc;
        EXPECT_TRUE(doc.open(in).ok());
        EXPECT_TRUE(doc.patchesInPlace());
        EXPECT_TRUE(watermark(doc, out, deterministic).ok());
        return out;
    };
    const QString a = saveAs(QStringLiteral("a.pdf"), false);
    const QString b = saveAs(QStringLiteral("b.pdf"), false);
    const QString c = saveAs(QStringLiteral("c.pdf"), true);
    const QString d = saveAs(QStringLiteral("d.pdf"), true);

    const std::string documentId("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff",
                                 16);
    for (const QString& out : {a, b, c}) {
        QPDFObjectHandle id = fileId(out);
        ASSERT_TRUE(id.isArray());
        ASSERT_EQ(id.getArrayNItems(), 2);
        EXPECT_EQ(id.getArrayItem(0).getStringValue(), documentId);
        EXPECT_EQ(id.getArrayItem(1).getStringValue().size(), 16u);
    }
    EXPECT_NE(fileId(a).getArrayItem(1).getStringValue(),
              fileId(b).getArrayItem(1).getStringValue());
    EXPECT_EQ(readFile(c), readFile(d));
}

// Page attributes inherited through a deeper tree: each branch passes on its
// own, and a page's own value wins.
TEST(PdfPatch, InheritedAttributesFollowEachBranch)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const std::string leaf = " /Contents 9 0 R >>";
    writeFile(in,
              plainPdf({
                  {1, "<< /Type /Catalog /Pages 2 0 R >>"},
                  {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 300 200] >>"},
                  {3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /Rotate 90 >>"},
                  {4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R] /Count 1 >>"},
                  {5, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 500 100]" + leaf},
                  {6, "<< /Type /Page /Parent 3 0 R" + leaf},
                  {7, "<< /Type /Page /Parent 4 0 R /CropBox [10 10 110 60]" + leaf},
                  {9, stream(kPageContent)},
              }));
    PdfDocument doc;
    ASSERT_TRUE(doc.open(in).ok());
    ASSERT_EQ(doc.pageCount(), 3);
    EXPECT_EQ(doc.pageSize(0), QSizeF(100, 500)); // own box, turned by its branch
    EXPECT_EQ(doc.pageSize(1), QSizeF(200, 300)); // the root's box, turned
    EXPECT_EQ(doc.pageSize(2), QSizeF(100, 50));  // the root's box, its own crop, upright
    // Upright: the displayed top-left corner is the crop box's top-left.
    EXPECT_EQ(doc.pageMatrix(2).map(QPointF(0, 0)), QPointF(10, 60));
}

// Whether an object is a stream is read from its bytes, so that a page's
// content need not be loaded; anything unusual answers "cannot tell" (false),
// never a wrong "stream".
TEST(PdfPatch, TellsStreamsFromTheirBytes)
{
    struct Case
    {
        const char* text;
        bool stream;
    };
    const Case cases[] = {
        {"5 0 obj\n<< /Length 3 >>\nstream\nabc", true},
        {"5 0 obj << /Filter /FlateDecode /DecodeParms << /Predictor 12 >> /Length 3 "
         ">>\r\nstream\r\n",
         true},
        {"5 0 obj\n<< /T (a >> b \\) (c) d) /ID <3e3e> /Length 3 >>\nstream\n", true},
        {"5 0 obj\n<< /Type /Page >>\nendobj", false},
        {"5 0 obj\n[ 1 0 R 2 0 R ]\nendobj", false},
        {"5 0 obj\n42\nendobj", false},
        {"5 0 obj\n<< /Length 3 % >>\n>>\nstream\n", false},
        {"5 0 obj\n<< /Length 3", false},
        {"5 0 obj\n<< /A (open", false},
        {"5 0 obj\n<< /A 1 >> >>\nstream\n", false},
        {"5 0 obj\n<< /A [1 >> ]\nstream\n", false},
        {"5 0 obj\n<< /A 1 >>\nstream12\n", false},
        {"5 0 obj\n<< /A 1 >>\nstream\rx", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(objectTextIsStream(c.text, std::strlen(c.text)), c.stream) << c.text;
    }

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    writeFile(in, plainPdf(simpleDocument()));
    QPDF pdf;
    pdf.processFile(QFile::encodeName(in).constData());
    const std::optional<PatchBase> base = inspectForPatching(pdf, in);
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->plainlyStream(QPDFObjGen(5, 0)));
    EXPECT_FALSE(base->plainlyStream(QPDFObjGen(3, 0)));  // a page
    EXPECT_FALSE(base->plainlyStream(QPDFObjGen(5, 1)));  // another generation
    EXPECT_FALSE(base->plainlyStream(QPDFObjGen(99, 0))); // no such object
}

// Random objects built from the pieces that could fool the reading: strings
// holding ">>" or "stream", nested dictionaries, hex strings, comments.
// Whenever the bytes are read as a stream, qpdf must read a stream too.
TEST(PdfPatch, NeverTakesAnotherObjectForAStream)
{
    const std::vector<std::string> pieces = {
        "/A",       " ",        "\n",      "<<", ">>",         "(x)",    "(a >> b)", "(\\))",
        "(()(>>))", "<3e3e>",   "<>",      "[",  "]",          "1",      "0 R",      "%>>\n",
        "stream",   "(stream)", "/Length", "12", "<< /B 1 >>", "/S (<<)"};
    const std::vector<std::string> tails = {
        "", "\n", " ", "\nstream\nabc\nendstream", "stream\r\nabc\nendstream", "\n42"};
    std::mt19937 random(7);
    int streams = 0;
    for (int round = 0; round < 600; ++round) {
        std::string body = "<<";
        const int count = int(random() % 8);
        for (int k = 0; k < count; ++k) {
            body += pieces[random() % pieces.size()];
        }
        body += random() % 4 == 0 ? "" : ">>";
        body += tails[random() % tails.size()];

        const std::string text = "5 0 obj\n" + body + "\nendobj\n";
        if (!objectTextIsStream(text.data(), text.size())) {
            continue;
        }
        ++streams;
        const QByteArray file = plainPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                          {5, body}});
        bool isStream = false;
        try {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processMemoryFile("random", file.constData(), size_t(file.size()));
            isStream = pdf.getObjectByObjGen(QPDFObjGen(5, 0)).isStream();
        } catch (const std::exception&) {
        }
        EXPECT_TRUE(isStream)
            << QByteArray::fromStdString(body).toPercentEncoding(" /<>()[]").constData();
    }
    // The table must reach the interesting side at all.
    EXPECT_GT(streams, 30);
}

} // namespace
} // namespace ikm::engine
