#pragma once

#include "config/JobContext.h"
#include "config/LayerSettings.h"
#include "support/Result.h"

#include <QString>

#include <vector>

namespace ikm::pdf {
class PdfDocument;
}

namespace ikm::engine {

// Watermarks one source PDF: has qpdf write the working copy, draws every
// layer of ctx.templateName (from ctx.templateFolder) on the pages that
// ctx.prefs.OutputFormat selects, and saves the result where
// GetOutputFolderAndName(source, ctx.prefs) says, under a temporary name in
// the output folder renamed into place when complete. The working copy is
// deleted in every case. The output of an encrypted source keeps the
// source's encryption; ctx.password opens a source that needs one.
//
// Returns 0 when the output was written (ctx.outputPath names it);
// -1 when the working copy could not be made or opened, lost a page of the
// source or holds no pages (nothing is then written); another non-zero
// code when the output could not be written. ctx.reason holds a one-line
// reason for every non-zero result. Never throws.
int DoPDFWatermark(const QString& source, config::JobContext& ctx);

// Page indices (from 0, ascending) that page-selection code `outputFormat`
// picks: 0 all, 1 odd page numbers, 2 even page numbers, 3 the first page
// (and every 32000th after it); other codes all pages.
std::vector<int> selectedPages(int outputFormat, int pageCount);

// Point size of a layer font of height `lfHeight` on a screen of `dpiY`:
// trunc(0.5 - lfHeight * 72 / dpiY); text is drawn at its absolute value.
int pdfFontPointSize(int lfHeight, double dpiY);

// Draws `layers` in order (each with its text part, then its image part) on
// the pages ctx.prefs.OutputFormat selects, in each page's displayed space.
// Uses ctx.dpiY and ctx.imageScaleFactor. A layer image that cannot be read
// is skipped with an error log line.
Result<void> watermarkDocument(pdf::PdfDocument& doc,
                               const std::vector<config::LayerSettings>& layers,
                               const config::JobContext& ctx);

} // namespace ikm::engine
