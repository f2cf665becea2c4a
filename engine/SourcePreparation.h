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

// The qpdf program to run instead of looking it up beside the program and on
// PATH (support::findTool); an empty path restores the lookup. A path that
// does not exist makes every preparation fail with "qpdf not found".
void setQpdfProgram(const QString& path);

} // namespace ikm::engine
