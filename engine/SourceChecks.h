#pragma once

#include "support/Result.h"

#include <QString>

#include <memory>
#include <optional>

class QPDF;

namespace ikm::engine {

// The source itself, opened to hand its encryption on to its output: null
// when the source is not encrypted. Tries the empty password first, then
// `password`. Only the trailer and cross-reference data are read. Fails with
// a plain reason; libqpdf's words go to the log.
Result<std::shared_ptr<QPDF>> openEncryptedSource(const QString& path, const QString& password);

// True when the source keeps objects in object streams (its cross-reference
// streams list objects inside them). Reads only the trailer and the
// cross-reference data, with the empty password or else `password`; false
// when it cannot be read at all, which the working copy then reports.
bool usesObjectStreams(const QString& path, const QString& password);

// Whether the working copy still holds every page of its source: each entry
// of its page tree must be a page dictionary (qpdf's repair leaves a null
// where it had to drop a page), its page count must be the source's when
// that is known, and when qpdf repaired the source, the count the page tree
// declares. No pages at all fail too.
Result<void> checkWorkingCopyPages(QPDF& copy, std::optional<size_t> sourcePageCount,
                                   bool repaired);

} // namespace ikm::engine
