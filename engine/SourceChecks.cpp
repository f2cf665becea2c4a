/*
 * Opens a source PDF with libqpdf through BlockFileSource to learn its encryption and whether it
 * uses object streams, and checks the pages of a working copy. Both openings go through
 * openTrying, which tries the empty password and only on qpdf's password error tries the given
 * one. usesObjectStreams first looks at the file's last 4096 bytes and parses with qpdf only when
 * that is not conclusive. Failures become short reasons from pdf/Reasons, while the exception text
 * goes to the log.
 */
#include "engine/SourceChecks.h"

#include "pdf/BlockFileSource.h"
#include "pdf/Reasons.h"
#include "support/Log.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>

namespace ikm::engine {

using pdf::BlockFileSource;
using pdf::reasonDamaged;
using pdf::reasonNoPages;
using pdf::reasonPageUnreadable;
using pdf::reasonPasswordRequired;

namespace {

bool isPasswordError(const std::exception& e)
{
    // The cast is null for exceptions that are not qpdf's, such as the std::runtime_error
    // BlockFileSource throws, so those never count as password errors.
    const auto* pdfError = dynamic_cast<const QPDFExc*>(&e);
    return pdfError && pdfError->getErrorCode() == qpdf_e_password;
}

std::shared_ptr<QPDF> openWith(const QString& path, const QString& password)
{
    auto pdf = std::make_shared<QPDF>();
    pdf->setSuppressWarnings(true);
    // The UTF-8 bytes are kept in a named array so that constData() stays valid for the whole
    // processInputSource call.
    const QByteArray secret = password.toUtf8();
    pdf->processInputSource(BlockFileSource::openRegularFile(path), secret.constData());
    return pdf;
}

// The same source opened again when `password` is needed; throws as qpdf does.
std::shared_ptr<QPDF> openTrying(const QString& path, const QString& password)
{
    try {
        // Each try builds a fresh QPDF in openWith rather than reusing the one whose processing
        // threw.
        return openWith(path, QString());
    } catch (const std::exception& e) {
        // `throw;` rethrows the original exception with its type intact, so callers can still tell
        // a password error with isPasswordError.
        if (!isPasswordError(e) || password.isEmpty()) {
            throw;
        }
        return openWith(path, password);
    }
}

} // namespace

Result<std::shared_ptr<QPDF>> openEncryptedSource(const QString& path, const QString& password)
{
    using Opened = Result<std::shared_ptr<QPDF>>;
    try {
        std::shared_ptr<QPDF> pdf = openTrying(path, password);
        // A null pointer here is a success that means "not encrypted", distinct from a failure.
        return pdf->isEncrypted() ? pdf : nullptr;
    } catch (const std::exception& e) {
        support::LogToFile(support::kLogError, "reading the source's encryption: %s", e.what());
        return Opened::failure(isPasswordError(e) ? reasonPasswordRequired() : reasonDamaged());
    }
}

namespace {

// True when the file's end shows one classic cross-reference table and a
// trailer that names no other cross-reference data: then nothing can be in
// an object stream, and the table need not be read. False when the end
// shows anything else (a stream, an update, damage): ask libqpdf then.
bool plainlyOneClassicTable(const QString& path)
{
    constexpr qint64 kTail = 4096;
    QFile file(path);
    // A file shorter than 4096 bytes is read from offset 0. An open or seek failure gives false,
    // which hands the decision to libqpdf.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(std::max<qint64>(0, file.size() - kTail))) {
        return false;
    }
    const QByteArray tail = file.read(kTail);
    // The last "trailer" and "startxref" in the tail are taken, so a missing keyword, or a
    // startxref that comes before the trailer, gives false.
    const qsizetype trailer = tail.lastIndexOf("trailer");
    const qsizetype startXref = tail.lastIndexOf("startxref");
    if (trailer < 0 || startXref < trailer) {
        return false;
    }
    const QByteArray dictionary = tail.mid(trailer, startXref - trailer);
    if (dictionary.contains("/XRefStm") || dictionary.contains("/Prev")) {
        return false;
    }
    bool ok = false;
    // Nine bytes skip the word "startxref", and simplified() turns the line ends into single
    // spaces. For example "startxref\n1234\n%%EOF" becomes "1234 %%EOF", whose first word gives
    // the offset 1234.
    const qint64 offset = tail.mid(startXref + 9).simplified().split(' ').value(0).toLongLong(&ok);
    // The offset must land on the keyword "xref". A cross-reference stream would start with an
    // object header there instead.
    return ok && file.seek(offset) && file.read(4) == "xref";
}

} // namespace

bool usesObjectStreams(const QString& path, const QString& password)
{
    if (plainlyOneClassicTable(path)) {
        return false;
    }
    try {
        const std::shared_ptr<QPDF> pdf = openTrying(path, password);
        const auto& table = pdf->getXRefTable();
        // Cross-reference entries of type 2 are objects stored inside an object stream.
        return std::any_of(table.begin(), table.end(),
                           [](const auto& entry) { return entry.second.getType() == 2; });
    } catch (const std::exception& e) {
        support::LogToFile(support::kLogDebug, "looking for object streams: %s", e.what());
        return false;
    }
}

Result<void> checkWorkingCopyPages(QPDF& copy, std::optional<size_t> sourcePageCount, bool repaired)
{
    try {
        // A page tree too damaged to walk throws here and is reported as damaged by the catch
        // below.
        std::vector<QPDFObjectHandle> pages = copy.getAllPages();
        if (pages.empty()) {
            return Result<void>::failure(reasonNoPages());
        }
        for (size_t i = 0; i < pages.size(); ++i) {
            if (!pages[i].isDictionary()) {
                support::LogToFile(support::kLogError, "page %zu of the working copy is lost",
                                   i + 1);
                return Result<void>::failure(reasonPageUnreadable());
            }
        }
        // Without a known source count this comparison is skipped.
        if (sourcePageCount && *sourcePageCount != pages.size()) {
            support::LogToFile(support::kLogError, "the working copy has %zu pages, the source %zu",
                               pages.size(), *sourcePageCount);
            return Result<void>::failure(reasonPageUnreadable());
        }
        // When /Count is missing or not an integer, the declared-count check below is skipped.
        QPDFObjectHandle count = copy.getRoot().getKey("/Pages").getKey("/Count");
        // For example, a repaired copy with 10 pages whose tree declares /Count 12 fails. An
        // unrepaired copy is never held to /Count.
        if (repaired && count.isInteger() && count.getIntValue() != (long long)pages.size()) {
            support::LogToFile(support::kLogError,
                               "the repaired page tree has %zu pages and declares %lld",
                               pages.size(), count.getIntValue());
            return Result<void>::failure(reasonPageUnreadable());
        }
        // An empty Result<void> is the success value.
        return {};
    } catch (const std::exception& e) {
        support::LogToFile(support::kLogError, "reading the working copy's pages: %s", e.what());
        return Result<void>::failure(reasonDamaged());
    }
}

} // namespace ikm::engine
