#pragma once

#include "config/JobContext.h"

#include <QString>

#include <atomic>
#include <optional>

namespace ikm::engine {

// Time a rasteriser run may take before it is killed.
inline constexpr int kRasteriserTimeoutMs = 60 * 1000;
// Width in points that the reference page is taken to have.
inline constexpr double kReferencePageWidth = 595.0;

// How the first-page rasteriser is found and run.
struct RasteriserOptions
{
    // Folder searched for "gnu2/pdf2prev2" before PATH's pdftoppm; empty
    // means the program's own folder.
    QString programFolder;
    int timeoutMs = kRasteriserTimeoutMs;    // negative: no limit
    const std::atomic<bool>* stop = nullptr; // observed, never reset
};

// The rasteriser: "<program folder>/gnu2/pdf2prev2" when it is executable,
// else pdftoppm on PATH; empty when neither exists.
QString rasteriserPath(const QString& programFolder = {});

// Rasterises the first page of `pdfPath` into `pngPath` with
// "-singlefile -png PDF ROOT" (the tool appends ".png" to ROOT), at the
// tool's own resolution (pdftoppm: 150 dpi, so A4 is 1240 px wide).
// The tool writes to a temporary name beside `pngPath`, which is renamed
// into place only when the run ended on its own; a killed, crashed or
// failed run leaves nothing behind and an existing `pngPath` untouched.
// True when a file exists at `pngPath` afterwards.
bool PDFToPng(const QString& pdfPath, const QString& pngPath,
              const RasteriserOptions& options = {});

// As PDFToPng, but an existing `pngPath` is taken as it is (no rasterising,
// no log line). Logs "init orig pdf ok, <pdf>" or "init orig pdf err, <pdf>".
bool CreatePngFromSrcPDF(const QString& pdfPath, const QString& pngPath,
                         const RasteriserOptions& options = {});

// A new page-image path "<folder>/<pid>-<n>.png", n counting up from 1 in
// this process; the pid keeps processes sharing the folder apart. An empty
// `folder` means support::origPageTempFolder() (empty result when that is
// refused). The folder is not created here.
QString newPageImagePath(const QString& folder = {});

// Drive number of a path with a drive letter ("A:" 0, "C:" 2, any case);
// -1 when the path has none (every Linux path).
int driveNumber(const QString& path);

// Where the preview of a page image lives:
// "<previewFolder>/<drive number>/<page image folder without its root>/<file name>",
// e.g. "/run/u/Inkmark_orig/3.png" -> "<previewFolder>/-1/run/u/Inkmark_orig/3.png" and
// "D:\T\x\1.png" -> "<previewFolder>/3/T/x/1.png". Both separators are
// accepted; "." and ".." are resolved first so the result always stays
// inside `previewFolder`. A relative path without a drive is made absolute.
QString previewImagePath(const QString& previewFolder, const QString& pageImagePath);

// Outcome of a preview request.
struct PreviewImage
{
    QString path;        // the preview image to show; empty when no folder was usable
    int result = 0;      // 0, a render::WatermarkError, or kPreviewNoFolder
    bool reused = false; // an existing preview was taken without drawing
    bool ok() const { return result == 0 && !path.isEmpty(); }
};
inline constexpr int kPreviewNoFolder = -1;

// Draws ctx's template (ctx.templateFolder / ctx.templateName) onto the
// page image and writes it as the preview image of previewImagePath(). An
// existing preview is reused without drawing. `previewFolder` empty means
// support::previewTempFolder(). Logs "preview <page image>, res <result>"
// whenever it draws.
PreviewImage watermarkPageImage(config::JobContext& ctx, const QString& pageImagePath,
                                const QString& previewFolder = {});

// The preview of one source for the preview window: reads the preferences of
// `profileFolder` into ctx.prefs (skipped when empty), makes the page image
// with CreatePngFromSrcPDF (its result is not looked at: a missing page
// image shows as a failed draw), then watermarkPageImage(). The rasteriser
// observes ctx.stopRequested.
PreviewImage CreateWatermarkedFile4Preview(config::JobContext& ctx, const QString& profileFolder,
                                           const QString& sourcePdf, const QString& pageImagePath,
                                           const QString& previewFolder = {},
                                           const QString& programFolder = {});

// Where the image scale factor is worked out from; empty members take the
// program's data folder (support::dataFolder(); the rasteriser is still
// looked up beside the program), the private temporary folder and the
// primary screen's logical vertical DPI (96 without a screen).
struct ScaleFactorSources
{
    QString programFolder;
    QString tempFolder;
    std::optional<double> screenDpiY;
};

// The factor the DPI fallback gives: 2.08 from 144 DPI up, else 1.0.
double scaleFactorForDpi(double dpiY);

// Raster pixels per PDF point of the preview images (the image scale
// factor), set once at start. Logs "init base pdf.", then with
// "<program folder>/base.pdf" present rasterises it (cached as
// "<temp>/ikm_base.png" across starts) and returns its width / 595, logging
// "img wm scale factor from base pdf %.2f" (1.0 when rasterising fails);
// without it returns scaleFactorForDpi(), logging
// "img wm scale factor from dpi %.2f" at the error level.
double initImageScaleFactor(const ScaleFactorSources& sources = {});

} // namespace ikm::engine
