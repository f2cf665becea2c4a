// Makes text PDFs for the examples and the benchmarks:
//   make_sample_pdf OUT.pdf [--pages N] [--lines N] [--size WxH | --mixed]
//                   [--own-sizes] [--blank] [--varied] [--rotate DEG | --turns] [--crop-every N]
//                   [--offset-every N] [--objects N] [--columns 1|2] [--title TEXT]
// Pages share one resource dictionary, as large real documents do. The
// output is deterministic.
//   --mixed           page sizes cycle through A4, Letter, A5 and A4 landscape
//   --own-sizes       every page a size of its own, as scans and phone captures
//                     give: the width grows by 0.01 pt a page from the given one
//                     (or from A4 and Letter, alternately, with --mixed), the
//                     height wanders over a few points
//   --varied          text from a wider vocabulary, with numbers (less
//                     compressible, closer to real documents)
//   --turns           /Rotate cycles 0, 90, 180, 270 in groups of four pages, so
//                     with --mixed every size meets every turn
//   --crop-every N    every Nth page gets a CropBox 36 pt inside its MediaBox
//   --offset-every N  every Nth page's MediaBox starts away from the origin
//   --objects N       N small indirect objects (a structure tree of N
//                     elements), as tagged documents carry

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options
{
    std::string out;
    int pages = 10;
    int lines = 40;
    double width = 595;
    double height = 842;
    bool mixed = false;
    bool ownSizes = false;
    bool blank = false;
    int rotate = 0;
    bool turns = false;
    bool varied = false;
    int cropEvery = 0;
    int offsetEvery = 0;
    int objects = 0;
    int columns = 1;
    std::string title = "Inkmark sample";
};

const char* const kWords[] = {"lorem",       "ipsum",      "dolor",      "sit",   "amet",
                              "consectetur", "adipiscing", "elit",       "sed",   "do",
                              "eiusmod",     "tempor",     "incididunt", "ut",    "labore",
                              "et",          "dolore",     "magna",      "aliqua"};

// A wider vocabulary compresses about as poorly as ordinary prose.
const char* const kMoreWords[] = {
    "invoice",  "contract", "annual",   "report",  "meeting", "quarter", "budget",   "policy",
    "customer", "supplier", "delivery", "payment", "section", "clause",  "schedule", "period",
    "review",   "approved", "draft",    "final",   "revenue", "expense", "account",  "balance",
    "total",    "amount",   "notice",   "party",   "terms",   "service", "product",  "order",
    "number",   "date",     "signed",   "office",  "branch",  "region",  "market",   "growth",
    "margin",   "tax",      "the",      "of",      "and",     "to",      "in",       "for"};

std::string lineText(int page, int line, int words, bool varied)
{
    std::string s;
    unsigned seed = unsigned(page * 131 + line * 17);
    for (int i = 0; i < words; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (i) {
            s += ' ';
        }
        const unsigned pick = seed >> 16;
        if (varied && pick % 3 == 0) {
            s += kMoreWords[(pick / 3) % (sizeof(kMoreWords) / sizeof(kMoreWords[0]))];
        } else if (varied && pick % 7 == 1) {
            s += std::to_string(pick % 10000);
        } else {
            s += kWords[pick % (sizeof(kWords) / sizeof(kWords[0]))];
        }
    }
    return s;
}

std::string pageContent(const Options& o, int page, double w, double h)
{
    std::ostringstream c;
    c << "BT /F1 16 Tf 50 " << (h - 60) << " Td (" << o.title << " - page " << (page + 1)
      << ") Tj ET\n";
    const double colWidth = (w - 100 - (o.columns - 1) * 20) / o.columns;
    const int wordsPerLine = std::max(2, int(colWidth / 32));
    const int linesPerColumn = std::max(0, std::min(o.lines, int((h - 120) / 12)));
    for (int col = 0; col < o.columns && linesPerColumn > 0; ++col) {
        c << "BT /F1 9 Tf 11 TL " << (50 + col * (colWidth + 20)) << ' ' << (h - 90) << " Td\n";
        for (int i = 0; i < linesPerColumn; ++i) {
            c << '(' << lineText(page, col * 1000 + i, wordsPerLine, o.varied) << ") '\n";
        }
        c << "ET\n";
    }
    return c.str();
}

QPDFObjectHandle box(double x0, double y0, double x1, double y1)
{
    return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
        QPDFObjectHandle::newReal(x0, 2), QPDFObjectHandle::newReal(y0, 2),
        QPDFObjectHandle::newReal(x1, 2), QPDFObjectHandle::newReal(y1, 2)});
}

// One paragraph element per object, spread over the pages: many tiny,
// alike objects, which object streams compress to almost nothing.
void addStructureTree(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages, int count)
{
    QPDFObjectHandle root =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>"));
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (int i = 0; i < count; ++i) {
        QPDFObjectHandle elem = QPDFObjectHandle::parse("<< /Type /StructElem /S /P >>");
        elem.replaceKey("/P", root);
        elem.replaceKey("/Pg", pages[size_t(i) % pages.size()]);
        elem.replaceKey("/K", QPDFObjectHandle::newInteger(0));
        kids.appendItem(pdf.makeIndirectObject(elem));
    }
    root.replaceKey("/K", kids);
    QPDFObjectHandle catalog = pdf.getRoot();
    catalog.replaceKey("/StructTreeRoot", root);
    catalog.replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
}

bool parseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--pages" && (v = next())) {
            o.pages = std::atoi(v);
        } else if (a == "--lines" && (v = next())) {
            o.lines = std::atoi(v);
        } else if (a == "--size" && (v = next())) {
            if (std::sscanf(v, "%lfx%lf", &o.width, &o.height) != 2) {
                return false;
            }
        } else if (a == "--own-sizes") {
            o.ownSizes = true;
        } else if (a == "--blank") {
            o.blank = true;
        } else if (a == "--mixed") {
            o.mixed = true;
        } else if (a == "--rotate" && (v = next())) {
            o.rotate = std::atoi(v);
        } else if (a == "--varied") {
            o.varied = true;
        } else if (a == "--turns") {
            o.turns = true;
        } else if (a == "--crop-every" && (v = next())) {
            o.cropEvery = std::max(0, std::atoi(v));
        } else if (a == "--offset-every" && (v = next())) {
            o.offsetEvery = std::max(0, std::atoi(v));
        } else if (a == "--objects" && (v = next())) {
            o.objects = std::max(0, std::atoi(v));
        } else if (a == "--columns" && (v = next())) {
            o.columns = std::max(1, std::atoi(v));
        } else if (a == "--title" && (v = next())) {
            o.title = v;
        } else if (o.out.empty() && a[0] != '-') {
            o.out = a;
        } else {
            return false;
        }
    }
    return !o.out.empty() && o.pages > 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: %s OUT.pdf [--pages N] [--lines N] [--size WxH | --mixed] [--own-sizes] "
            "[--blank] [--varied] [--rotate DEG | --turns] [--crop-every N] [--offset-every N] "
            "[--objects N] [--columns N] [--title TEXT]\n",
            argv[0]);
        return 2;
    }
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
        QPDFObjectHandle resources = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        const double sizes[][2] = {{595, 842}, {612, 792}, {420, 595}, {842, 595}};
        QPDFPageDocumentHelper doc(pdf);
        std::vector<QPDFObjectHandle> pages;
        for (int p = 0; p < o.pages; ++p) {
            double w = o.width;
            double h = o.height;
            if (o.mixed) {
                w = sizes[p % (o.ownSizes ? 2 : 4)][0];
                h = sizes[p % (o.ownSizes ? 2 : 4)][1];
            }
            if (o.ownSizes) {
                w += p * 0.01;
                h += ((p * 37) % 500) * 0.01;
            }
            const bool offset = o.offsetEvery > 0 && p % o.offsetEvery == o.offsetEvery - 1;
            const double x0 = offset ? -30 : 0;
            const double y0 = offset ? 40 : 0;
            QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            page.replaceKey("/MediaBox", box(x0, y0, x0 + w, y0 + h));
            if (o.cropEvery > 0 && p % o.cropEvery == 0) {
                page.replaceKey("/CropBox", box(x0 + 36, y0 + 36, x0 + w - 36, y0 + h - 36));
            }
            page.replaceKey("/Resources", resources);
            std::string content;
            if (!o.blank) {
                content = pageContent(o, p, w, h);
                if (offset) {
                    content = "q 1 0 0 1 " + std::to_string(int(x0)) + ' ' +
                              std::to_string(int(y0)) + " cm\n" + content + "Q\n";
                }
            }
            page.replaceKey("/Contents", pdf.newStream(content));
            const int rotate = o.turns ? 90 * ((p / 4) % 4) : o.rotate;
            if (rotate) {
                page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
            }
            pages.push_back(pdf.makeIndirectObject(page));
            doc.addPage(QPDFPageObjectHelper(pages.back()), false);
        }
        if (o.objects > 0) {
            addStructureTree(pdf, pages, o.objects);
        }
        QPDFWriter w(pdf, o.out.c_str());
        w.setStaticID(true);
        w.setCompressStreams(true);
        w.setObjectStreamMode(qpdf_o_disable);
        w.write();
    } catch (std::exception& e) {
        std::fprintf(stderr, "make_sample_pdf: %s\n", e.what());
        return 1;
    }
    return 0;
}
