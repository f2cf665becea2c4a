/*
 * Turns a PDF's page into a PNG with an external rasteriser and writes watermarked preview copies
 * of those page images. PDFToPng runs the tool into a hidden part file beside the target and then
 * renames it into place. CreatePngFromSrcPDF skips the tool when the PNG already exists, so page
 * images act as a cache. Preview paths mirror the page image's path under a preview folder, keyed
 * by drive number, and an existing preview is reused rather than redrawn. The image-layer scale
 * factor comes from the width of a rasterised reference PDF, or from the screen's vertical DPI
 * when that PDF is absent.
 */
#include "engine/Previews.h"

#include "config/Preferences.h"
#include "render/RasterWatermark.h"
#include "support/ConsoleRunner.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Utilities.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

namespace ikm::engine {

using support::ConsoleResult;
using support::runConsole;
using support::RunStatus;

namespace {

// Looked for relative to the program folder; kRasteriserName is the name searched on the
// executable path.
const QString kRasteriserBeside = QStringLiteral("gnu2/pdf2prev2");
const QString kRasteriserName = QStringLiteral("pdftoppm");
const QString kBasePdfName = QStringLiteral("base.pdf");
const QString kBasePngName = QStringLiteral("ikm_base.png");

// Per-process counters that, together with the process id, keep generated names distinct across
// threads and processes; the first page image is named <pid>-1.png.
std::atomic<quint64> g_pageImageCounter{1};
std::atomic<quint64> g_partCounter{1};

// Only called after a failed run, so Finished here means the tool exited but left no usable PNG.
const char* runStatusText(RunStatus status)
{
    switch (status) {
    case RunStatus::NotStarted:
        return "could not be started";
    case RunStatus::Finished:
        return "wrote no image";
    case RunStatus::Crashed:
        return "crashed";
    case RunStatus::TimedOut:
        return "timed out";
    case RunStatus::Stopped:
        return "was stopped";
    }
    return "failed";
}

// A name beside `png` that no other run (thread or process) uses; the tool
// appends ".png" to it.
QString partRoot(const QFileInfo& png)
{
    // Example: for /out/p.png in process 42 with counter 7 the root is /out/.p.png.42-7.part, and
    // the tool writes /out/.p.png.42-7.part.png; being in the same folder keeps the later rename
    // within one file system.
    return QStringLiteral("%1/.%2.%3-%4.part")
        .arg(png.absolutePath(), png.fileName())
        .arg(::getpid())
        .arg(g_partCounter++);
}

double screenDpiY()
{
    // Without a GUI application there is no screen to ask, so 96 DPI is assumed.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return 96.0;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
}

// The pixel size from a PNG's header. QImageReader would first load every
// image-format plugin to probe the file, which costs a batch run more than
// the rest of its start-up work.
QSize pngPixelSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Signature, then the IHDR chunk: length, type, width, height (big-endian).
    static const QByteArray kSignature("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // 24 bytes cover the 16 matched bytes plus the two 4-byte dimensions at offsets 16 and 20.
    const QByteArray head = file.read(24);
    if (head.size() < 24 || !head.startsWith(kSignature)) {
        return {};
    }
    auto bigEndian = [&head](int at) {
        quint32 value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | quint8(head[at + i]);
        }
        return value;
    };
    const quint32 width = bigEndian(16);
    const quint32 height = bigEndian(20);
    // The format allows up to 2^31 - 1.
    if (width == 0 || height == 0 || width > 0x7fffffffU || height > 0x7fffffffU) {
        return {};
    }
    return QSize(int(width), int(height));
}

// Width / 595 of the reference page's raster. A cached raster that cannot be
// read (left damaged by an older run) is made again once.
double referenceRasterFactor(const QString& basePdf, const QString& basePng,
                             const RasteriserOptions& options)
{
    // A second attempt follows only the removal of an unreadable PNG, so CreatePngFromSrcPDF no
    // longer finds it cached and rasterises again; a failed rasterisation gives the neutral factor
    // 1.0.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!CreatePngFromSrcPDF(basePdf, basePng, options)) {
            return 1.0;
        }
        const QSize size = pngPixelSize(basePng);
        if (size.width() > 0) {
            // Example: a raster 1240 pixels wide over a 595-wide reference gives a factor of about
            // 2.08.
            return size.width() / kReferencePageWidth;
        }
        QFile::remove(basePng);
    }
    return 1.0;
}

} // namespace

QString rasteriserPath(const QString& programFolder)
{
    // With no program folder the lookup is left to support::findTool; otherwise an executable file
    // beside the program is preferred to one found on the executable path.
    if (programFolder.isEmpty()) {
        return support::findTool(kRasteriserBeside, kRasteriserName);
    }
    const QFileInfo beside(programFolder + QLatin1Char('/') + kRasteriserBeside);
    if (beside.isFile() && beside.isExecutable()) {
        return beside.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(kRasteriserName);
}

bool PDFToPng(const QString& pdfPath, const QString& pngPath, const RasteriserOptions& options)
{
    const QString tool = rasteriserPath(options.programFolder);
    if (tool.isEmpty()) {
        support::LogToFile(support::kLogError, "pdf rasteriser not found (%s or %s)",
                           qUtf8Printable(kRasteriserBeside), qUtf8Printable(kRasteriserName));
        return false;
    }
    const QFileInfo png(pngPath);
    support::CreateAllDirectories(png.absolutePath());
    const QString root = partRoot(png);
    const QString part = root + QStringLiteral(".png");
    // Absolute paths never start with '-', so the tool cannot take a file
    // name for an option.
    const ConsoleResult run = runConsole(tool,
                                         {QStringLiteral("-singlefile"), QStringLiteral("-png"),
                                          QFileInfo(pdfPath).absoluteFilePath(), root},
                                         options.timeoutMs, options.stop);

    // Success needs the run to have finished and the part file to exist and be non-empty; anything
    // else removes the part so no partial image lingers.
    const QFileInfo written(part);
    if (run.status != RunStatus::Finished || !written.isFile() || written.size() == 0) {
        QFile::remove(part);
        support::LogToFile(support::kLogError, "pdf rasteriser %s for %s (exit code %d)",
                           runStatusText(run.status), qUtf8Printable(pdfPath), run.exitCode);
        return false;
    }
    // rename(2) replaces atomically: readers see the old file or the whole new one.
    if (std::rename(QFile::encodeName(part).constData(),
                    QFile::encodeName(png.absoluteFilePath()).constData()) != 0) {
        // A failed rename leaves any earlier PNG at pngPath untouched.
        QFile::remove(part);
        support::LogToFile(support::kLogError, "cannot move the page image into place: %s",
                           qUtf8Printable(pngPath));
        return false;
    }
    return true;
}

bool CreatePngFromSrcPDF(const QString& pdfPath, const QString& pngPath,
                         const RasteriserOptions& options)
{
    // An existing PNG counts as already rasterised, without being checked against the PDF.
    if (QFileInfo::exists(pngPath)) {
        return true;
    }
    const bool ok = PDFToPng(pdfPath, pngPath, options);
    if (ok) {
        support::LogToFile(support::kLogInfo, "init orig pdf ok, %s", qUtf8Printable(pdfPath));
    } else {
        support::LogToFile(support::kLogError, "init orig pdf err, %s", qUtf8Printable(pdfPath));
    }
    return ok;
}

QString newPageImagePath(const QString& folder)
{
    // An empty folder falls back to the original-page temp folder; if that is empty too, the
    // caller gets an empty path.
    const QString base = folder.isEmpty() ? support::origPageTempFolder() : folder;
    if (base.isEmpty()) {
        return {};
    }
    return QStringLiteral("%1/%2-%3.png").arg(base).arg(::getpid()).arg(g_pageImageCounter++);
}

int driveNumber(const QString& path)
{
    // Example: "c:/x" gives 2; a path without a letter and a colon, or whose letter is outside A
    // to Z, gives -1.
    if (path.size() < 2 || path.at(1) != QLatin1Char(':')) {
        return -1;
    }
    const char16_t letter = path.at(0).toUpper().unicode();
    return letter >= u'A' && letter <= u'Z' ? int(letter - u'A') : -1;
}

QString previewImagePath(const QString& previewFolder, const QString& pageImagePath)
{
    QString path = pageImagePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int drive = driveNumber(path);
    QString rooted;
    if (drive >= 0) {
        // Example: "C:/a/../b.png" becomes "/a/../b.png", which the loop reduces to b.png, giving
        // <previewFolder>/2/b.png.
        rooted = path.mid(2);
    } else {
        // Paths without a drive letter are made absolute and filed under the -1 folder.
        rooted = QFileInfo(path).absoluteFilePath();
    }
    // Resolved by hand: QDir::cleanPath keeps a ".." above the root, and
    // that would climb out of the preview folder.
    QStringList parts;
    for (const QString& part : rooted.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A ".." at the top is dropped, so the joined result cannot name a folder above the
        // drive's subfolder.
        if (part == u"..") {
            if (!parts.isEmpty()) {
                parts.removeLast();
            }
        } else if (part != u".") {
            parts.append(part);
        }
    }
    return QStringLiteral("%1/%2/%3").arg(previewFolder).arg(drive).arg(parts.join(u'/'));
}

PreviewImage watermarkPageImage(config::JobContext& ctx, const QString& pageImagePath,
                                const QString& previewFolder)
{
    PreviewImage preview;
    const QString folder = previewFolder.isEmpty() ? support::previewTempFolder() : previewFolder;
    if (folder.isEmpty()) {
        preview.result = kPreviewNoFolder;
        support::LogToFile(support::kLogError, "preview %s, res %d", qUtf8Printable(pageImagePath),
                           preview.result);
        return preview;
    }
    preview.path = previewImagePath(folder, pageImagePath);
    // The existing file is taken as it is; result keeps its default, and reused tells the caller
    // that nothing was drawn.
    if (QFileInfo::exists(preview.path)) {
        preview.reused = true;
        return preview;
    }
    support::CreateAllDirectories(QFileInfo(preview.path).absolutePath());
    // Renders the watermark onto the page image and writes it to preview.path, whose folder was
    // just created.
    preview.result =
        render::DoWatermark(ctx, render::kWriteToFile, pageImagePath, preview.path, nullptr);
    support::LogToFile(support::kLogInfo, "preview %s, res %d", qUtf8Printable(pageImagePath),
                       preview.result);
    return preview;
}

PreviewImage CreateWatermarkedFile4Preview(config::JobContext& ctx, const QString& profileFolder,
                                           const QString& sourcePdf, const QString& pageImagePath,
                                           const QString& previewFolder,
                                           const QString& programFolder)
{
    // An empty profile folder keeps the preferences already in ctx.
    if (!profileFolder.isEmpty()) {
        config::GetConfFromXml(profileFolder, ctx.prefs);
    }
    RasteriserOptions options;
    options.programFolder = programFolder;
    options.stop = ctx.stopRequested;
    // Its result is not checked; a missing page image is left for watermarkPageImage to meet.
    CreatePngFromSrcPDF(sourcePdf, pageImagePath, options);
    return watermarkPageImage(ctx, pageImagePath, previewFolder);
}

double scaleFactorForDpi(double dpiY)
{
    // 144 DPI is 1.5 times 96; at or above it the fixed factor 2.08 applies.
    return dpiY >= 144.0 ? 2.08 : 1.0;
}

double initImageScaleFactor(const ScaleFactorSources& sources)
{
    support::LogToFile(support::kLogInfo, "init base pdf.");
    const QString dataFolder =
        sources.programFolder.isEmpty() ? support::dataFolder() : sources.programFolder;
    const QString basePdf = dataFolder + QLatin1Char('/') + kBasePdfName;

    // The reference PDF takes precedence over the DPI; its PNG is cached in the temp folder, so
    // later runs skip the rasteriser.
    if (QFileInfo(basePdf).isFile()) {
        QString tempFolder = sources.tempFolder;
        if (tempFolder.isEmpty()) {
            const auto privateFolder = support::privateTempFolder();
            if (privateFolder) {
                tempFolder = privateFolder.value();
            }
        }
        double factor = 1.0;
        // With no usable temp folder the factor stays 1.0 and nothing is rasterised.
        if (!tempFolder.isEmpty()) {
            RasteriserOptions options;
            options.programFolder = sources.programFolder;
            factor = referenceRasterFactor(basePdf, tempFolder + QLatin1Char('/') + kBasePngName,
                                           options);
        }
        support::LogToFile(support::kLogInfo, "img wm scale factor from base pdf %.2f", factor);
        return factor;
    }

    // A DPI given in sources takes precedence over the screen's.
    const double factor = scaleFactorForDpi(sources.screenDpiY.value_or(screenDpiY()));
    support::LogToFile(support::kLogError, "img wm scale factor from dpi %.2f", factor);
    return factor;
}

} // namespace ikm::engine
