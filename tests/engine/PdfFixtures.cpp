/*
 * Test helpers that build small PDFs with libqpdf, run the external pdftoppm and qpdf tools on
 * files, and inspect the results as pixels, object counts or leading bytes. writeFixturePdf builds
 * one page dictionary per FixturePage and then writes the whole document in one pass. rasterize
 * and runQpdf start their tool as a child process and wait up to a minute for it. writeFixturePdf
 * and rasterize do not throw; they report trouble through gtest's ADD_FAILURE, so the test is
 * marked failed and keeps running, and rasterize returns no images.
 */
#include "PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QPainterPath>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace ikm::test {

namespace {

// Turns a Qt rectangle into a PDF box array with no y flip: left, top, right and bottom become
// llx, lly, urx and ury, so the default mediaBox (0, 0, 595, 842) gives [0 0 595 842].
QPDFObjectHandle box(const QRectF& r)
{
    return QPDFObjectHandle::newArray(
        QPDFObjectHandle::Rectangle(r.left(), r.top(), r.right(), r.bottom()));
}

} // namespace

void writeFixturePdf(const QString& path, const std::vector<FixturePage>& pages,
                     const FixtureOptions& options)
{
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle sharedResources;
        // With a shared name, one empty Form XObject (BBox [0 0 1 1]) is put in a single indirect
        // /Resources dictionary, and every page then refers to that same object.
        if (!options.sharedXObjectName.isEmpty()) {
            auto dummy = pdf.newStream(std::string());
            dummy.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dummy.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            dummy.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
            auto xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey(options.sharedXObjectName.toStdString(), dummy);
            auto resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            sharedResources = pdf.makeIndirectObject(resources);
        }
        for (const FixturePage& p : pages) {
            auto page = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            // Under inheritFromRoot the page gets neither /MediaBox nor /Rotate, so readers must
            // take them from the page tree root, which is set after the loop.
            if (!options.inheritFromRoot) {
                page.replaceKey("/MediaBox", box(p.mediaBox));
                if (p.rotate != 0) {
                    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.rotate));
                }
            }
            if (p.cropBox) {
                page.replaceKey("/CropBox", box(*p.cropBox));
            }
            // A userUnit of 0 or less writes no /UserUnit; any other value is written with three
            // decimals.
            if (p.userUnit > 0) {
                page.replaceKey("/UserUnit", QPDFObjectHandle::newReal(p.userUnit, 3));
            }
            page.replaceKey("/Contents", pdf.newStream(p.content.toStdString()));
            // Without shared resources, each page gets an empty /Resources dictionary of its own.
            page.replaceKey("/Resources", sharedResources.isInitialized()
                                              ? sharedResources
                                              : QPDFObjectHandle::newDictionary());
            // Passing false appends the page at the end, so the page order follows `pages`.
            pdf.addPage(pdf.makeIndirectObject(page), false);
        }
        // The root's values come from the first page only, and its /Rotate is written even when it
        // is 0; with no pages, nothing is set.
        if (options.inheritFromRoot && !pages.empty()) {
            auto root = pdf.getRoot().getKey("/Pages");
            root.replaceKey("/MediaBox", box(pages.front().mediaBox));
            root.replaceKey("/Rotate", QPDFObjectHandle::newInteger(pages.front().rotate));
        }
        const QByteArray fileName = QFile::encodeName(path); // the writer keeps the pointer
        QPDFWriter writer(pdf, fileName.constData());
        // A static ID keeps the written bytes the same from run to run, so byte-level comparisons
        // of fixtures stay stable.
        writer.setStaticID(true);
        writer.forcePDFVersion(options.version);
        writer.write();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "fixture " << path.toStdString() << ": " << e.what();
    }
}

std::vector<QImage> rasterize(const QString& pdf)
{
    QTemporaryDir dir;
    QProcess p;
    p.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-png"), QStringLiteral("-cropbox"), QStringLiteral("-r"),
             QStringLiteral("72"), pdf, dir.filePath(QStringLiteral("page"))});
    // A timeout or a nonzero exit fails the test and returns no images; the temporary directory
    // and its PNGs are removed on return.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "pdftoppm failed on " << pdf.toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return {};
    }
    QStringList files = QDir(dir.path()).entryList({QStringLiteral("page-*.png")}, QDir::Files);
    // pdftoppm pads page numbers to a common width, so names sort in order.
    files.sort();
    std::vector<QImage> images;
    for (const QString& f : files) {
        // Converted to RGB32 so callers such as inkBounds can read each scanline as QRgb values.
        images.push_back(QImage(dir.filePath(f)).convertToFormat(QImage::Format_RGB32));
    }
    return images;
}

QString runQpdf(const QStringList& args, int* exitCode)
{
    QProcess p;
    p.start(QStringLiteral("qpdf"), args);
    // If the process crashes, the exit code is -1; the returned text holds stdout first, then
    // stderr.
    p.waitForFinished(60000);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// Each channel is compared on its own, so with tolerance 12 the pixel (250, 5, 5) counts as
// Qt::red (255, 0, 0).
bool near(QRgb pixel, QColor expected, int tolerance)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
           std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
           std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

QRect inkBounds(const QImage& image)
{
    // The bounds start inverted (left at width, right at -1), so the first ink pixel sets all
    // four; if right is still -1 at the end, there is no ink.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Reading rows as QRgb needs a 32-bit format, such as the RGB32 images that rasterize
        // returns.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            if (qRed(c) < 230 || qGreen(c) < 230 || qBlue(c) < 230) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // QRect(QPoint, QPoint) is inclusive, so a single ink pixel at (3, 4) gives a 1x1 rectangle.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

int packedObjectCount(const QString& pdf, const QString& password)
{
    try {
        QPDF doc;
        doc.setSuppressWarnings(true);
        const QByteArray secret = password.toUtf8();
        doc.processFile(QFile::encodeName(pdf).constData(), secret.constData());
        int packed = 0;
        // Only entries of type 2, objects stored inside object streams, are counted; entries of
        // every other type add nothing.
        for (const auto& entry : doc.getXRefTable()) {
            packed += entry.second.getType() == 2 ? 1 : 0;
        }
        return packed;
    } catch (const std::exception&) {
        return -1;
    }
}

QByteArray fileHead(const QString& path, int size)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A file shorter than `size` yields fewer bytes.
    return f.read(size);
}

Result<pdf::PdfForm> redBoxForm(pdf::PdfDocument& doc, const QRectF& box)
{
    // The form takes the size of page 0, whatever page it is later placed on.
    pdf::PdfCanvas canvas = doc.beginForm(doc.pageSize(0));
    QPainterPath path;
    path.addRect(box);
    canvas.fillPath(path, Qt::red);
    return doc.finishForm(std::move(canvas));
}

} // namespace ikm::test
