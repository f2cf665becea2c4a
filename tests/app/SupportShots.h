#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace ikm::test {

// The languages every window is photographed in.
inline QStringList shotLanguages()
{
    return {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr")};
}

// Points the catalogues at the source tree and makes `lang` current, so
// IDS() answers from locales/<lang>.mo; with an application object, also
// installs the translators (so .ui texts and Qt's own buttons follow).
void useLanguage(const QString& lang);

// Writes "<IKM_SCREENSHOT_DIR>/<name>-<lang>.png" (plus "@2x" when the
// scale factor is not 1) of the shown window; returns the file written, or
// an empty text on failure.
QString saveScreenshot(QWidget* window, const QString& name, const QString& lang);

} // namespace ikm::test
