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

// Writes "<IKM_SCREENSHOT_DIR>/<name>-<lang>.png" of the shown window and
// the same window in a dark palette, "<name>-<lang>-dark.png" (both with
// "@2x" when the scale factor is not 1); returns the first file written,
// or an empty text on failure.
QString saveScreenshot(QWidget* window, const QString& name, const QString& lang);

// What a user would see as broken in the shown window's layout: a visible
// control that lies outside its parent, a label or button narrower or
// lower than its text needs, a wrapped label cut at the bottom. One line
// per fault, naming the control; empty when the layout is sound.
QStringList layoutFaults(const QWidget* window);

} // namespace ikm::test

// Photographs the shown window (light and dark) and fails the test when
// its layout is broken.
#define IKM_SHOOT(window, name, lang)                                                              \
    do {                                                                                           \
        QVERIFY(!ikm::test::saveScreenshot(window, name, lang).isEmpty());                         \
        const QStringList ikmLayoutFaults = ikm::test::layoutFaults(window);                       \
        QVERIFY2(ikmLayoutFaults.isEmpty(), qPrintable(ikmLayoutFaults.join(u'\n')));              \
    } while (false)
