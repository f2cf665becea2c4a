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

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ikm::engine {
using namespace ikm::pdf;
namespace {

using test::near;
using test::rasterize;
using test::runQpdf;

// An indirect object for plainPdf: its number, its text between "obj" and "endobj", and its
// generation.
struct Obj
{
    int number;
    std::string body;
    int generation = 0;
};

// A stream object whose direct /Length is the data's exact size, with any extra keys after it. For
// example, stream("abc") gives "<< /Length 3 >>\nstream\nabc\nendstream".
std::string stream(const std::string& data, const std::string& extra = {})
{
    return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data +
           "\nendstream";
}

// A classic PDF 1.4 file: header, `objects` in order, one xref table.
QByteArray plainPdf(const std::vector<Obj>& objects, const std::string& trailerExtra = {})
{
    // The header is followed by a comment line of non-ASCII bytes.
    std::string text = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::pair<size_t, int>> offsets(1, {0, 65535});
    // The xref covers object 0 up to the highest number used. Objects 1, 2 and 5 give /Size 6, and
    // 3 and 4 become free entries.
    int size = 1;
    for (const Obj& o : objects) {
        size = std::max(size, o.number + 1);
    }
    offsets.assign(size_t(size), {0, -1});
    for (const Obj& o : objects) {
        // The offset is taken before the object is appended, so it points at "N G obj".
        offsets[size_t(o.number)] = {text.size(), o.generation};
        text += std::to_string(o.number) + " " + std::to_string(o.generation) + " obj\n" + o.body +
                "\nendobj\n";
    }
    const size_t xref = text.size();
    text += "xref\n0 " + std::to_string(size) + "\n";
    for (int i = 0; i < size; ++i) {
        // Each xref entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, the
        // flag and CR LF. The extra byte holds snprintf's NUL.
        char line[21];
        const auto [offset, gen] = offsets[size_t(i)];
        if (gen < 0) {
            // Entry 0 heads the free list with generation 65535; other unused numbers are free
            // with generation 0.
            std::snprintf(line, sizeof(line), "%010d %05d f\r\n", 0, i == 0 ? 65535 : 0);
        } else {
            std::snprintf(line, sizeof(line), "%010zu %05d n\r\n", offset, gen);
        }
        // Copies the 20 entry bytes and leaves out the NUL.
        text += std::string(line, 20);
    }
    // The root is always object 1, and startxref gives the offset of the "xref" keyword recorded
    // above.
    text += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R" + trailerExtra +
            " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return QByteArray::fromStdString(text);
}

// Asserts that the file opens and that every byte is written, so a short write stops the test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Returns an empty array when the file cannot be opened.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every page's own content: a blue square at the bottom left.
const std::string kPageContent = "0 0 1 rg 10 10 50 50 re f";
// In displayed coordinates the mark spans x 100..140 and y 100..120, so its centre probe is (120,
// 110).
const QRectF kMark(100, 100, 40, 20);

// Draws a red box at kMark (displayed space) over every page and saves.
Result<void> watermark(PdfDocument& doc, const QString& out, bool deterministic = false)
{
    std::vector<int> pages;
    std::vector<PdfForm> forms;
    // One form is built and reused for every page, and all placements go through a single
    // overlayForms call.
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
    // When set, the second file identifier is derived from the content, so two saves give equal
    // bytes.
    options.deterministicId = deterministic;
    return doc.save(out, options);
}

// qpdf must find the output sound, and each page must show the red mark, its own blue content and
// white elsewhere.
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
        // The blue square covers 10..60 from the page's bottom-left, so its centre sits 35 pixels
        // up from the image's bottom row.
        EXPECT_TRUE(near(img.pixel(35, img.height() - 35), Qt::blue)) << "content on page " << i;
        EXPECT_TRUE(near(img.pixel(200, 200), Qt::white)) << "page " << i;
    }
}

// A page tree written as listed objects, with the number of pages it must produce.
struct LayoutCase
{
    const char* name;
    std::vector<Obj> objects;
    int pageCount;
};

// A page under node 2 whose content is object 5, with both references at the given generation. For
// example, page("", 3) refers to "2 3 R" and "5 3 R".
std::string page(const std::string& extra, int gen = 0)
{
    return "<< /Type /Page /Parent 2 " + std::to_string(gen) + " R /Contents 5 " +
           std::to_string(gen) + " R" + extra + " >>";
}

// Two pages, 3 and 4, that inherit a 300 x 300 media box from the tree node.
const std::string kTwoKids = "/Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300]";

// Each layout keeps /Resources, where the mark's XObject must go, in a different object: each
// page's own dictionary, the tree node, one indirect dictionary shared by both pages, or one
// shared indirect /XObject. Other cases have no resources at all, a catalog claiming version 1.7,
// a contents array whose second item is the number 42, or generation-3 objects.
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
    // A plain classic file like these must be patched rather than rewritten whole.
    ASSERT_TRUE(doc.patchesInPlace());
    const Result<void> saved = watermark(doc, out);
    ASSERT_TRUE(saved.ok()) << saved.reason().toStdString();
    // Saving must leave the input file's bytes untouched.
    EXPECT_EQ(readFile(in), source);

    expectWatermarkedPages(out, c.pageCount);
    // The page content stream is not touched: its bytes are all there.
    const QByteArray output = readFile(out);
    const std::string content = stream(kPageContent);
    // The content stream was copied, not rewritten, so its exact bytes appear in the output.
    EXPECT_TRUE(output.contains(QByteArray::fromStdString(content)));
    EXPECT_TRUE(output.startsWith("%PDF-1.4\n"));

    QPDF check;
    check.processFile(QFile::encodeName(out).constData());
    // Even with the catalog claiming 1.7, the output root carries no /Version, and qpdf reads it
    // without warnings.
    EXPECT_FALSE(check.getRoot().hasKey("/Version"));
    EXPECT_FALSE(check.anyWarnings());
}

INSTANTIATE_TEST_SUITE_P(Layouts, PatchLayout, testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two pages sharing content object 5 under a tree node with a 300 x 300 media box.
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
    // Renumbering object 4 to 9 keeps the file the same length, so size alone does not show the
    // change.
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
        // The input is overwritten after it was opened and before save, so save reads different
        // bytes from those it inspected.
        writeFile(in, change.bytes);
        const Result<void> saved = watermark(doc, out);
        EXPECT_FALSE(saved.ok()) << change.what;
        // Save must fail, write no output, and leave no temporary file: only in.pdf stays in the
        // folder.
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
    // Each variant writes the same document in a form that rules out patching: a 1.7 header,
    // object streams, or linearization.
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
    // Prepending a digit to the startxref offset makes it point to the wrong place, so reading
    // must reconstruct the cross-reference table.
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

// The trailer's /ID array of the file at path.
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
    // The input's two identifiers are equal, 16 bytes each.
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
    // Two saves with fresh identifiers and two with identifiers derived from the content, all from
    // the same input.
    const QString a = saveAs(QStringLiteral("a.pdf"), false);
    const QString b = saveAs(QStringLiteral("b.pdf"), false);
    const QString c = saveAs(QStringLiteral("c.pdf"), true);
    const QString d = saveAs(QStringLiteral("d.pdf"), true);

    // The same 16 bytes as the hex string written in the input trailer.
    const std::string documentId("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff",
                                 16);
    for (const QString& out : {a, b, c}) {
        QPDFObjectHandle id = fileId(out);
        ASSERT_TRUE(id.isArray());
        ASSERT_EQ(id.getArrayNItems(), 2);
        // The first identifier is carried over from the input, and the second is a new 16-byte
        // value.
        EXPECT_EQ(id.getArrayItem(0).getStringValue(), documentId);
        EXPECT_EQ(id.getArrayItem(1).getStringValue().size(), 16u);
    }
    // Without the deterministic option, two saves get different second identifiers.
    EXPECT_NE(fileId(a).getArrayItem(1).getStringValue(),
              fileId(b).getArrayItem(1).getStringValue());
    // With the option, two saves give identical files.
    EXPECT_EQ(readFile(c), readFile(d));
}

// Page attributes inherited through a deeper tree: each branch passes on its
// own, and a page's own value wins.
TEST(PdfPatch, InheritedAttributesFollowEachBranch)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    // All three pages share content object 9.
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
    // Page 5's own 500 x 100 box is turned 90 degrees by branch 3, giving 100 x 500.
    EXPECT_EQ(doc.pageSize(0), QSizeF(100, 500)); // own box, turned by its branch
    EXPECT_EQ(doc.pageSize(1), QSizeF(200, 300)); // the root's box, turned
    // Page 7's crop [10 10 110 60] is 100 x 50, and branch 4 has no /Rotate.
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
    // Strings holding ">>" or escaped parens and hex strings may be read through. A comment inside
    // the dictionary, a dictionary left open, an extra or misplaced ">>", "stream" followed by
    // anything but an end of line, and a lone CR after "stream" all answer false.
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
    // inspectForPatching returns a PatchBase for this plain file, which answers questions about
    // its objects from the file's bytes.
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
    // A fixed seed makes the 600 rounds repeat exactly.
    std::mt19937 random(7);
    int streams = 0;
    for (int round = 0; round < 600; ++round) {
        std::string body = "<<";
        const int count = int(random() % 8);
        for (int k = 0; k < count; ++k) {
            body += pieces[random() % pieces.size()];
        }
        // One body in four is left without a closing ">>".
        body += random() % 4 == 0 ? "" : ">>";
        body += tails[random() % tails.size()];

        const std::string text = "5 0 obj\n" + body + "\nendobj\n";
        // Only bodies the quick reading calls streams go on to qpdf; a false answer is always
        // allowed.
        if (!objectTextIsStream(text.data(), text.size())) {
            continue;
        }
        ++streams;
        // A file with an empty page tree, so object 5 is reached only by its number.
        const QByteArray file = plainPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                          {5, body}});
        bool isStream = false;
        // qpdf throwing leaves isStream false, which makes the expectation fail.
        try {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processMemoryFile("random", file.constData(), size_t(file.size()));
            isStream = pdf.getObjectByObjGen(QPDFObjGen(5, 0)).isStream();
        } catch (const std::exception&) {
        }
        // The body is percent-encoded, keeping the listed characters, so newlines and high bytes
        // show in the message.
        EXPECT_TRUE(isStream)
            << QByteArray::fromStdString(body).toPercentEncoding(" /<>()[]").constData();
    }
    // The table must reach the interesting side at all.
    EXPECT_GT(streams, 30);
}

} // namespace
} // namespace ikm::engine

namespace ikm::engine {
namespace {

// Content streams are read from the file's bytes only when they are plain:
// a direct /Length that ends at "endstream"; anything else is left to qpdf.
TEST(PdfPatch, PlainStreamsAreReadFromTheFileBytes)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    const std::string data = "q 1 0 0 rg 0 0 10 10 re f Q";
    // Object 4 is plain. Object 5 takes its /Length by reference to 6, and 6 is a number. Object
    // 7's /Length of 3 stops far short of endstream. Object 8 declares a filter but has a direct
    // length that ends at endstream.
    writeFile(in, plainPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 99 99] >>"},
                            {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"},
                            {4, stream(data)},
                            {5, "<< /Length 6 0 R >>\nstream\n" + data + "\nendstream"},
                            {6, std::to_string(data.size())},
                            {7, "<< /Length 3 >>\nstream\n" + data + "\nendstream"},
                            {8, stream(data, " /Filter /FlateDecode")}}));
    QPDF pdf;
    pdf.processFile(QFile::encodeName(in).constData());
    const std::optional<PatchBase> base = inspectForPatching(pdf, in);
    ASSERT_TRUE(base.has_value());
    struct Case
    {
        int number;
        bool plain;
    };
    // Object 9 does not exist. Object 8 counts as plain, and its raw bytes come back undecoded.
    for (const Case c : {Case{4, true}, Case{5, false}, Case{6, false}, Case{7, false},
                         Case{8, true}, Case{9, false}}) {
        QPDFObjectHandle dict;
        std::string raw;
        EXPECT_EQ(base->plainStream(QPDFObjGen(c.number, 0), dict, raw), c.plain) << c.number;
        if (c.plain) {
            EXPECT_EQ(raw, data) << c.number;
            // The returned dictionary keeps the direct /Length that matched the data.
            EXPECT_EQ(dict.getKey("/Length").getIntValue(), (long long)data.size());
        }
    }
}

} // namespace
} // namespace ikm::engine

namespace ikm::engine {
namespace {

// What qpdf itself reads for stream `og` of the file at `path`: its
// dictionary as text and its raw data; nullopt when it is no stream or qpdf
// needed to repair or warn to read it.
std::optional<std::pair<std::string, std::string>> qpdfStream(const QString& path, QPDFObjGen og)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // With recovery off, a file that would need repairing throws and gives nullopt.
        pdf.setAttemptRecovery(false);
        pdf.processFile(QFile::encodeName(path).constData());
        QPDFObjectHandle object = pdf.getObjectByObjGen(og);
        if (!object.isStream()) {
            return std::nullopt;
        }
        // The data is read before warnings are checked, so warnings raised while reading it also
        // give nullopt.
        const std::shared_ptr<Buffer> raw = object.getRawStreamData();
        if (pdf.anyWarnings()) {
            return std::nullopt;
        }
        return std::pair(
            object.getDict().unparse(),
            std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Expects plainStream to read `og` as qpdf does, or not at all.
void expectReadAsQpdf(const PatchBase& base, const QString& qpdfPath, QPDFObjGen og,
                      const std::string& label)
{
    QPDFObjectHandle dict;
    std::shared_ptr<Buffer> data;
    // Declining is always allowed: the stream is then left to qpdf.
    if (!base.plainStream(og, dict, data)) {
        return;
    }
    const auto expected = qpdfStream(qpdfPath, og);
    // If plainStream reads the stream, qpdf must read it cleanly too, with the same dictionary
    // text and the same raw bytes.
    ASSERT_TRUE(expected.has_value()) << label;
    EXPECT_EQ(dict.unparse(), expected->first) << label;
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
              expected->second)
        << label;
}

// Repeats a 30-byte content line and cuts it at size, so contentOfSize(50) is one line plus the
// first 20 bytes of the next.
std::string contentOfSize(size_t size)
{
    std::string data;
    while (data.size() < size) {
        data += "q 0 0 1 rg 10 10 50 50 re f Q\n";
    }
    data.resize(size);
    return data;
}

// Streams around the edges of the reader's 4 KiB look-ahead, dictionaries
// the quick reading takes and those it leaves to qpdf's parser: whatever is
// read from the file's bytes is what qpdf reads, dictionary and data.
TEST(PdfPatch, PlainStreamReadsWhatQpdfReads)
{
    constexpr size_t kLook = 4096;
    // "N 0 obj\n" and "<< /Length NNNN >>\nstream\n" for numbers below 100.
    const size_t before =
        std::string("10 0 obj\n").size() + std::string("<< /Length 4000 >>\nstream\n").size();
    // The dictionary alone runs past 4096 bytes, so it cannot be read within the look-ahead and
    // must be left to qpdf.
    std::string longDictionary = "<<";
    for (int i = 0; longDictionary.size() < kLook; ++i) {
        longDictionary += " /K" + std::to_string(i) + " /V";
    }
    const std::string d50 = contentOfSize(50);
    struct Case
    {
        const char* name;
        std::string body;
        bool plain;
    };
    // With 35 bytes before it, a 4061-byte body makes the data end exactly at byte 4096; 4 and 1
    // bytes fewer put "endstream" or the end of line across that boundary. A real, negative,
    // referenced, too large, too short or too long /Length, and external /F data, must all be
    // declined. A name key written with a # escape must still be read.
    const std::vector<Case> cases = {
        {"short", stream(d50), true},
        {"data across the look-ahead", stream(contentOfSize(6000)), true},
        {"data ends at the look-ahead", stream(contentOfSize(kLook - before)), true},
        {"endstream across the look-ahead", stream(contentOfSize(kLook - before - 4)), true},
        {"end of line across the look-ahead", stream(contentOfSize(kLook - before - 1)), true},
        {"dictionary across the look-ahead",
         longDictionary + " /Length 50 >>\nstream\n" + d50 + "\nendstream", false},
        {"no spaces", "<</Length 50/Filter/FlateDecode>>stream\n" + d50 + "\nendstream", true},
        {"filter array",
         "<< /Length 50 /Filter [ /FlateDecode ] >>\nstream\n" + d50 + "\nendstream", true},
        {"empty array", "<< /Length 50 /A [] >>\nstream\n" + d50 + "\nendstream", true},
        {"leading zeros", "<< /Length 0050 >>\nstream\n" + d50 + "\nendstream", true},
        {"escaped key", "<< /Len#67th 50 >>\nstream\n" + d50 + "\nendstream", true},
        {"escaped value", "<< /Length 50 /N /A#20B >>\nstream\n" + d50 + "\nendstream", true},
        {"nested dictionary",
         "<< /Length 50 /DecodeParms << /Columns 2 >> >>\nstream\n" + d50 + "\nendstream", true},
        {"string and real", "<< /Length 50 /S (a >> b) /R 1.5 >>\nstream\n" + d50 + "\nendstream",
         true},
        {"CR LF", "<< /Length 50 >>\r\nstream\r\n" + d50 + "\r\nendstream", true},
        {"real length", "<< /Length 50.0 >>\nstream\n" + d50 + "\nendstream", false},
        {"negative length", "<< /Length -50 >>\nstream\n" + d50 + "\nendstream", false},
        {"length by reference", "<< /Length 1 0 R >>\nstream\n" + d50 + "\nendstream", false},
        {"length past the end of the file", "<< /Length 999999 >>\nstream\n" + d50 + "\nendstream",
         false},
        {"length short of endstream", "<< /Length 40 >>\nstream\n" + d50 + "\nendstream", false},
        {"length past endstream", "<< /Length 60 >>\nstream\n" + d50 + "\nendstream", false},
        {"external data", "<< /Length 50 /F (x.bin) >>\nstream\n" + d50 + "\nendstream", false},
    };
    // The cases become objects 10 upwards, all in one file.
    std::vector<Obj> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                {2, "<< /Type /Pages /Kids [] /Count 0 >>"}};
    for (size_t i = 0; i < cases.size(); ++i) {
        objects.push_back({int(10 + i), cases[i].body});
    }
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    writeFile(in, plainPdf(objects));
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // Warnings are suppressed because several cases are malformed on purpose.
    pdf.processFile(QFile::encodeName(in).constData());
    const std::optional<PatchBase> base = inspectForPatching(pdf, in);
    ASSERT_TRUE(base.has_value());
    for (size_t i = 0; i < cases.size(); ++i) {
        const QPDFObjGen og(int(10 + i), 0);
        QPDFObjectHandle dict;
        std::shared_ptr<Buffer> data;
        EXPECT_EQ(base->plainStream(og, dict, data), cases[i].plain) << cases[i].name;
        expectReadAsQpdf(*base, in, og, cases[i].name);
    }
}

// A stream as the last bytes of the file (the file cut short after it): the
// bytes after its data are fewer than the reader looks at.
TEST(PdfPatch, PlainStreamAtTheEndOfTheFile)
{
    const std::string data = contentOfSize(50);
    QTemporaryDir dir;
    const QString whole = dir.filePath(QStringLiteral("whole.pdf"));
    const QByteArray bytes = plainPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                       {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                       {3, stream(data)}});
    writeFile(whole, bytes);
    QPDF pdf;
    pdf.processFile(QFile::encodeName(whole).constData());
    const std::optional<PatchBase> wholeBase = inspectForPatching(pdf, whole);
    ASSERT_TRUE(wholeBase.has_value());
    // The offset of "endstream", from which the cut sizes are measured.
    const qsizetype endstream = bytes.indexOf("endstream");
    ASSERT_GT(endstream, 0);
    struct Case
    {
        const char* name;
        qsizetype size;
        bool plain;
    };
    // Cutting right after the 9 bytes of "endstream" keeps the stream readable. A cut inside
    // "endstream", just before it, or inside the data must be declined.
    for (const Case& c :
         {Case{"after endstream", endstream + 9, true}, Case{"in endstream", endstream + 5, false},
          Case{"after the data's end of line", endstream, false},
          Case{"in the data", endstream - 20, false}}) {
        const QString cut = dir.filePath(QStringLiteral("cut.pdf"));
        writeFile(cut, bytes.left(c.size));
        // A copy of the whole file's base, pointed at the cut file and its size, so the offsets
        // still match.
        PatchBase base = *wholeBase;
        base.file = std::make_shared<QFile>(cut);
        ASSERT_TRUE(base.file->open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        base.fileSize = c.size;
        QPDFObjectHandle dict;
        std::shared_ptr<Buffer> read;
        ASSERT_EQ(base.plainStream(QPDFObjGen(3, 0), dict, read), c.plain) << c.name;
        if (c.plain) {
            // The cut file has no cross-reference table, so the whole file gives qpdf's reading
            // for comparison.
            expectReadAsQpdf(base, whole, QPDFObjGen(3, 0), c.name);
        }
    }
}

// Random stream dictionaries: the quick reading of the plain ones must give
// what qpdf's parser gives, and leave the others to it.
TEST(PdfPatch, RandomStreamDictionariesReadAsQpdfReads)
{
    const std::vector<std::string> pieces = {
        "/Length 20", "/Filter", "/FlateDecode", "[",   "]",  " ",  "\n",   "/A",   "1",   "0", "R",
        "-2",         "3.5",     "/N#41",        "(s)", "<<", ">>", "null", "true", "007", "/"};
    const std::string data = contentOfSize(20);
    // A fixed seed makes the 300 dictionaries repeat exactly.
    std::mt19937 random(11);
    QTemporaryDir dir;
    int plain = 0;
    for (int round = 0; round < 300; ++round) {
        std::string body = "<<";
        const int count = int(random() % 6);
        for (int k = 0; k < count; ++k) {
            body += pieces[random() % pieces.size()];
            if (random() % 2) {
                body += " ";
            }
        }
        // Every body ends with a direct /Length 20 that matches its 20 bytes of data, although the
        // random pieces may add another /Length before it.
        body += " /Length 20 >>\nstream\n" + data + "\nendstream";
        const QString in = dir.filePath(QStringLiteral("r%1.pdf").arg(round));
        writeFile(in, plainPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                {3, body}}));
        std::optional<PatchBase> base;
        try {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processFile(QFile::encodeName(in).constData());
            // A file qpdf cannot open, or one not fit for patching, has no base and is skipped.
            base = inspectForPatching(pdf, in);
        } catch (const std::exception&) {
        }
        if (!base) {
            continue;
        }
        QPDFObjectHandle dict;
        std::shared_ptr<Buffer> read;
        if (base->plainStream(QPDFObjGen(3, 0), dict, read)) {
            ++plain;
        }
        expectReadAsQpdf(*base, in, QPDFObjGen(3, 0), body);
    }
    // At least 50 of the 300 dictionaries must be read the quick way, so the comparison with qpdf
    // is not empty.
    EXPECT_GT(plain, 50);
}

} // namespace
} // namespace ikm::engine
