#pragma once

#include "config/JobContext.h"

#include <QString>

namespace ikm::engine {

// Watermarks one source PDF: has qpdf write the working copy, draws every
// layer of ctx.templateName (from ctx.templateFolder) on the pages that
// ctx.prefs.OutputFormat selects, and saves the result where
// GetOutputFolderAndName(source, ctx.prefs) says, under a temporary name in
// the output folder renamed into place when complete. The working copy is
// deleted in every case.
//
// Returns 0 when the output was written (ctx.outputPath names it);
// -1 when the working copy could not be made or opened; another non-zero
// code when the output could not be written. ctx.reason holds a one-line
// reason for every non-zero result. Never throws.
int DoPDFWatermark(const QString& source, config::JobContext& ctx);

} // namespace ikm::engine
