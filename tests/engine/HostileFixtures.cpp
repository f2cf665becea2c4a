/*
 * Helpers for tests that give the engine damaged or unusual PDFs: raw byte reads and writes,
 * rewriting a PDF through qpdf with an optional change, rendering a page with pdftoppm, counting
 * pages, building a one-layer job template, and moving cross-reference offsets after bytes are
 * inserted. blueCornerJob places blue text at the top left, and blueCornerPixels counts blue
 * pixels in the top-left 80 by 60 of a rendered page.
 */
#include "HostileFixtures.h"

#include "PdfFixtures.h"

#include "config/LayerFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>

namespace ikm::test {

// A fatal assertion here returns only from this helper; the calling test goes on unless it checks
// for a fatal failure.
void writeBytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

QByteArray readBytes(const QString& path)
{
    // An unreadable file gives an empty array, the same result as an empty file.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void rewritePdf(const QString& path, const std::function<void(QPDF&)>& change, bool uncompress)
{
    // qpdf errors arrive as exceptions and become a non-fatal failure, leaving the file as it was.
    try {
        const QByteArray name = QFile::encodeName(path);
        QByteArray bytes;
        {
            QPDF pdf;
            pdf.processFile(name.constData());
            if (change) {
                change(pdf);
            }
            // Written to memory first: the input is read lazily from the same file.
            QPDFWriter writer(pdf);
            writer.setOutputMemory();
            // A static ID and no object streams make the output repeatable and keep a classic
            // cross-reference table, which shiftXrefOffsets depends on.
            writer.setStaticID(true);
            writer.setObjectStreamMode(qpdf_o_disable);
            // uncompress decodes the stream data; otherwise streams are kept as they are.
            writer.setStreamDataMode(uncompress ? qpdf_s_uncompress : qpdf_s_preserve);
            writer.write();
            auto buffer = writer.getBufferSharedPointer();
            bytes = QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()),
                               qsizetype(buffer->getSize()));
        }
        writeBytes(path, bytes);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "rewrite " << path.toStdString() << ": " << e.what();
    }
}

QImage rasterizePage(const QString& pdf, int pageNumber, const QRect& area)
{
    QTemporaryDir dir;
    const QString n = QString::number(pageNumber);
    // Renders one page at 72 dpi, so one pixel equals one PDF point, cropped to the crop box and
    // written as a single page.png.
    QStringList args{QStringLiteral("-png"),
                     QStringLiteral("-singlefile"),
                     QStringLiteral("-cropbox"),
                     QStringLiteral("-r"),
                     QStringLiteral("72"),
                     QStringLiteral("-f"),
                     n,
                     QStringLiteral("-l"),
                     n};
    // A null rectangle renders the whole page; otherwise only the given pixel area is rendered.
    if (!area.isNull()) {
        args << QStringLiteral("-x") << QString::number(area.x()) << QStringLiteral("-y")
             << QString::number(area.y()) << QStringLiteral("-W") << QString::number(area.width())
             << QStringLiteral("-H") << QString::number(area.height());
    }
    // "--" keeps a name starting with "-" from reading as an option.
    args << QStringLiteral("--") << pdf << dir.filePath(QStringLiteral("page"));
    QProcess p;
    p.start(QStringLiteral("pdftoppm"), args);
    // Waits two minutes at most. A timeout, crash or nonzero exit reports pdftoppm's error text
    // and returns an empty image.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "pdftoppm failed on page " << pageNumber << " of " << pdf.toStdString()
                      << ": " << p.readAllStandardError().toStdString();
        return {};
    }
    // Converting to RGB32 gives every image the same pixel layout for comparison.
    return QImage(dir.filePath(QStringLiteral("page.png"))).convertToFormat(QImage::Format_RGB32);
}

int pdfPageCount(const QString& pdf)
{
    try {
        QPDF doc;
        // Any parse error gives -1, so a caller can tell an unreadable file from one with zero
        // pages.
        doc.setSuppressWarnings(true);
        doc.processFile(QFile::encodeName(pdf).constData());
        return int(doc.getAllPages().size());
    } catch (const std::exception&) {
        return -1;
    }
}

config::JobContext oneLayerJob(const QString& root,
                               const std::function<void(config::LayerSettings&)>& set)
{
    for (const char* sub : {"out", "tmp", "templates"}) {
        EXPECT_TRUE(QDir(root).mkpath(QLatin1String(sub)));
    }
    config::JobContext ctx;
    ctx.templateFolder = root + QStringLiteral("/templates");
    ctx.templateName = QStringLiteral("Job");
    ctx.tempFolder = root + QStringLiteral("/tmp");
    ctx.jobTag = QStringLiteral("j1");
    ctx.prefs.OutputFolderOpts = 1;
    ctx.prefs.OutputFolderPath = root + QStringLiteral("/out");

    config::LayerSettings layer;
    // The layer file is generated from an untouched LayerSettings. The font, top-left location and
    // zero rotation are set afterwards, then set may override any field before the save.
    EXPECT_TRUE(config::GenerateLayerConfXML(ctx.templateFolder, QStringLiteral("Job_1"), layer));
    config::DefaultLogFont(layer.Font);
    layer.Location = config::TopLeft;
    layer.Rotation = 0;
    set(layer);
    EXPECT_TRUE(config::SaveLayerConfig(ctx.templateFolder, QStringLiteral("Job_1"), layer));
    // Job.xml names Job_1 as the only layer of template Job.
    writeBytes(ctx.templateFolder + QStringLiteral("/Job.xml"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n"
               "<layer>Job_1</layer>\r\n</Layers>\r\n");
    return ctx;
}

// Every "nnnnnnnnnn ggggg n" entry of the cross-reference table moved by `shift`.
void shiftXrefOffsets(QByteArray& bytes, int shift)
{
    // Works on the last classic xref table. The ASSERTs leave the function early when the table or
    // its trailer is missing.
    const qsizetype xref = bytes.lastIndexOf("\nxref\n");
    const qsizetype trailer = bytes.indexOf("trailer", xref);
    ASSERT_GT(xref, 0);
    ASSERT_GT(trailer, xref);
    // Each " n" marks an in-use entry; free entries end in " f" and are left alone.
    for (qsizetype i = bytes.indexOf(" n", xref); i > 0 && i < trailer;
         i = bytes.indexOf(" n", i + 2)) {
        // An entry is 10 digits, a space, 5 digits, then " n".
        const qsizetype start = i - 16;
        const long long offset = bytes.mid(start, 10).toLongLong() + shift;
        // Padding back to ten digits keeps the table's fixed width. The shifted offset must stay
        // non-negative and within ten digits.
        bytes.replace(start, 10, QByteArray::number(offset).rightJustified(10, '0'));
    }
}

config::JobContext blueCornerJob(const QString& root)
{
    return oneLayerJob(root, [](config::LayerSettings& layer) {
        layer.textContent = QStringLiteral("HH");
        layer.Font.lfHeight = -48;
        layer.BFillText = 1;
        layer.TextColor = 0xFF0000; // COLORREF: blue
        layer.Transparency = 255;
    });
}

int blueCornerPixels(const QImage& page)
{
    int blue = 0;
    // Only the top-left 80 by 60 pixels are counted, clipped to the image size. A pixel counts
    // when near accepts it against Qt::blue with 60.
    for (int y = 0; y < std::min(60, page.height()); ++y) {
        for (int x = 0; x < std::min(80, page.width()); ++x) {
            blue += near(page.pixel(x, y), Qt::blue, 60) ? 1 : 0;
        }
    }
    return blue;
}

} // namespace ikm::test
