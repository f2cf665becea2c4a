// Makes text PDFs for the examples and the benchmarks:
//   make_sample_pdf OUT.pdf [--pages N] [--lines N] [--size WxH | --mixed]
//                   [--blank] [--rotate DEG] [--columns 1|2] [--title TEXT]
// Pages share one resource dictionary, as large real documents do. The
// output is deterministic.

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
    bool blank = false;
    int rotate = 0;
    int columns = 1;
    std::string title = "Inkmark sample";
};

const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur",
                              "adipiscing", "elit", "sed", "do", "eiusmod", "tempor",
                              "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua"};

std::string lineText(int page, int line, int words)
{
    std::string s;
    unsigned seed = unsigned(page * 131 + line * 17);
    for (int i = 0; i < words; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (i) {
            s += ' ';
        }
        s += kWords[(seed >> 16) % (sizeof(kWords) / sizeof(kWords[0]))];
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
    const int linesPerColumn = std::max(1, std::min(o.lines, int((h - 120) / 12)));
    for (int col = 0; col < o.columns; ++col) {
        c << "BT /F1 9 Tf 11 TL " << (50 + col * (colWidth + 20)) << ' ' << (h - 90) << " Td\n";
        for (int i = 0; i < linesPerColumn; ++i) {
            c << '(' << lineText(page, col * 1000 + i, wordsPerLine) << ") '\n";
        }
        c << "ET\n";
    }
    return c.str();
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
        } else if (a == "--blank") {
            o.blank = true;
        } else if (a == "--mixed") {
            o.mixed = true;
        } else if (a == "--rotate" && (v = next())) {
            o.rotate = std::atoi(v);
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
        std::fprintf(stderr, "usage: %s OUT.pdf [--pages N] [--lines N] [--size WxH | --mixed] "
                             "[--blank] [--rotate DEG] [--columns N] [--title TEXT]\n", argv[0]);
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
        for (int p = 0; p < o.pages; ++p) {
            double w = o.width;
            double h = o.height;
            if (o.mixed) {
                w = sizes[p % 4][0];
                h = sizes[p % 4][1];
            }
            QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                             QPDFObjectHandle::newInteger(0),
                                             QPDFObjectHandle::newInteger(0),
                                             QPDFObjectHandle::newReal(w, 2),
                                             QPDFObjectHandle::newReal(h, 2)}));
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents",
                           pdf.newStream(o.blank ? std::string() : pageContent(o, p, w, h)));
            if (o.rotate) {
                page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(o.rotate));
            }
            doc.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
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
