#pragma once

#include "cli/Options.h"

#include <QTextStream>

namespace ikm::cli {

// FILE...: watermarks every file with one template and prints one result
// line per file in argument order (or one JSON array). Exit 0 when every
// file was written, 1 when any failed, 2 for usage errors (nothing touched).
int runWatermark(const Options& options, QTextStream& out, QTextStream& err);

// --preview SOURCE OUTPUT: the watermarked first page of SOURCE as an image
// (PNG for a ".png" name in any case, else BMP). Exit 0 when written, 1 when
// the source cannot be rasterised or the image not written, 2 for usage
// errors.
int runPreview(const Options& options, QTextStream& out, QTextStream& err);

} // namespace ikm::cli
