#include "engine/SourceChecks.h"

#include "pdf/BlockFileSource.h"
#include "pdf/Reasons.h"
#include "support/Log.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

namespace ikm::engine {

using pdf::BlockFileSource;
using pdf::reasonDamaged;
using pdf::reasonNoPages;
using pdf::reasonPageUnreadable;
using pdf::reasonPasswordRequired;

namespace {

bool isPasswordError(const std::exception& e)
{
    const auto* pdfError = dynamic_cast<const QPDFExc*>(&e);
    return pdfError && pdfError->getErrorCode() == qpdf_e_password;
}

std::shared_ptr<QPDF> openWith(const QString& path, const QString& password)
{
    auto pdf = std::make_shared<QPDF>();
    pdf->setSuppressWarnings(true);
    const QByteArray secret = password.toUtf8();
    pdf->processInputSource(BlockFileSource::openRegularFile(path), secret.constData());
    return pdf;
}

} // namespace

Result<std::shared_ptr<QPDF>> openEncryptedSource(const QString& path, const QString& password)
{
    using Opened = Result<std::shared_ptr<QPDF>>;
    try {
        std::shared_ptr<QPDF> pdf;
        try {
            pdf = openWith(path, QString());
        } catch (const std::exception& e) {
            if (!isPasswordError(e) || password.isEmpty()) {
                throw;
            }
            pdf = openWith(path, password);
        }
        return pdf->isEncrypted() ? pdf : nullptr;
    } catch (const std::exception& e) {
        support::LogToFile(support::kLogError, "reading the source's encryption: %s", e.what());
        return Opened::failure(isPasswordError(e) ? reasonPasswordRequired() : reasonDamaged());
    }
}

Result<void> checkWorkingCopyPages(QPDF& copy, std::optional<size_t> sourcePageCount, bool repaired)
{
    try {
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
        if (sourcePageCount && *sourcePageCount != pages.size()) {
            support::LogToFile(support::kLogError, "the working copy has %zu pages, the source %zu",
                               pages.size(), *sourcePageCount);
            return Result<void>::failure(reasonPageUnreadable());
        }
        QPDFObjectHandle count = copy.getRoot().getKey("/Pages").getKey("/Count");
        if (repaired && count.isInteger() && count.getIntValue() != (long long)pages.size()) {
            support::LogToFile(support::kLogError,
                               "the repaired page tree has %zu pages and declares %lld",
                               pages.size(), count.getIntValue());
            return Result<void>::failure(reasonPageUnreadable());
        }
        return {};
    } catch (const std::exception& e) {
        support::LogToFile(support::kLogError, "reading the working copy's pages: %s", e.what());
        return Result<void>::failure(reasonDamaged());
    }
}

} // namespace ikm::engine
