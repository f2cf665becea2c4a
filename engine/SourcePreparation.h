#pragma once

#include "config/JobContext.h"

#include <QString>

namespace ikm::engine {

// Has qpdf write the working copy of `source` at PDF version 1.4 into
// "<ctx.tempFolder>/ikm-vx-<ctx.jobTag>.pdf" and stores that path in
// ctx.workingCopyPath (also when qpdf fails). A stale copy is deleted first;
// qpdf is ended after ctx.qpdfTimeoutMs or when *ctx.stopRequested is set.
// Returns 0 when the working copy was written; otherwise non-zero with a
// one-line reason in ctx.reason (qpdf's own message, "password required",
// "no such file", "not a PDF", "qpdf not found", "qpdf timed out",
// "stopped"). The source is only read.
int DecryptPdfAndModifyPdfVersion(const QString& source, config::JobContext& ctx);

} // namespace ikm::engine
