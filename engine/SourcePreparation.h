#pragma once

#include "config/JobContext.h"

#include <QString>

namespace ikm::engine {

// Has qpdf write the working copy of `source` into
// "<ctx.tempFolder>/ikm-vx-<ctx.jobTag>.pdf" and stores that path in
// ctx.workingCopyPath (also when qpdf fails). A stale copy is deleted first;
// qpdf is ended after ctx.qpdfTimeoutMs or when *ctx.stopRequested is set.
// The copy is unencrypted; a source that needs a password is opened with
// ctx.password when one is given. A source that keeps objects in object
// streams gives a copy with object streams at the source's version, any
// other a copy at PDF version 1.4 without them. ctx.workingCopyRepaired tells whether
// qpdf had to repair the source.
// Returns 0 when the working copy was written; otherwise non-zero with a
// one-line reason in ctx.reason ("password required", "the password given
// does not open it", "damaged beyond repair", "not a PDF file", "no such
// file", "qpdf not found", "qpdf timed out", "stopped"); qpdf's own words
// go to the log. The source is only read.
int DecryptPdfAndModifyPdfVersion(const QString& source, config::JobContext& ctx);

// The qpdf program to run instead of looking it up beside the program and on
// PATH (support::findTool); an empty path restores the lookup. A path that
// does not exist makes every preparation fail with "qpdf not found".
void setQpdfProgram(const QString& path);

} // namespace ikm::engine
