#pragma once

#include <QString>

namespace ikm::pdf {

// Why a source failed, in words its user can act on. The library's own
// wording (object numbers, offsets, function names) goes to the log only.
inline QString reasonPasswordRequired()
{
    return QStringLiteral("password required");
}
inline QString reasonWrongPassword()
{
    return QStringLiteral("the password given does not open it");
}
inline QString reasonDamaged()
{
    return QStringLiteral("damaged beyond repair");
}
inline QString reasonNotPdf()
{
    return QStringLiteral("not a PDF file");
}
inline QString reasonPageUnreadable()
{
    return QStringLiteral("a page could not be read");
}
inline QString reasonNoPages()
{
    return QStringLiteral("the document has no pages");
}

} // namespace ikm::pdf
