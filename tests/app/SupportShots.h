#pragma once

#include <QPalette>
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

// A dark desktop palette, as a dark theme hands it to Qt programs.
QPalette darkPalette();

// Writes "<IKM_SCREENSHOT_DIR>/<name>-<lang>.png" (the environment
// variable of that name wins over the build's folder) of the shown window and
// the same window in a dark palette, "<name>-<lang>-dark.png" (both with
// "@2x" when the scale factor is not 1); returns the first file written,
// or an empty text on failure.
QString saveScreenshot(QWidget* window, const QString& name, const QString& lang);

// What a user would see as broken in the shown window's layout: a visible
// control that lies outside its parent, a label or button narrower or
// lower than its text needs, a wrapped label cut at the bottom. One line
// per fault, naming the control; empty when the layout is sound.
QStringList layoutFaults(const QWidget* window);

// The controls of the shown window that Tab reaches but a screen reader
// could not name (no accessible name, no text, no label pointing at them).
QStringList unnamedControls(const QWidget* window);

// Alt+letter keys that more than one visible control of the shown window
// claims, with the texts claiming them.
QStringList mnemonicClashes(const QWidget* window);

} // namespace ikm::test

// Photographs the shown window (light and dark) and fails the test when
// its layout is broken, a control it lets the user reach has no name, or
// two controls answer the same Alt+letter.
#define IKM_SHOOT(window, name, lang)                                                              \
    do {                                                                                           \
        QVERIFY(!ikm::test::saveScreenshot(window, name, lang).isEmpty());                         \
        const QStringList ikmLayoutFaults = ikm::test::layoutFaults(window);                       \
        QVERIFY2(ikmLayoutFaults.isEmpty(), qPrintable(ikmLayoutFaults.join(u'\n')));              \
        const QStringList ikmUnnamed = ikm::test::unnamedControls(window);                         \
        QVERIFY2(ikmUnnamed.isEmpty(), qPrintable(ikmUnnamed.join(u'\n')));                        \
        const QStringList ikmClashes = ikm::test::mnemonicClashes(window);                         \
        QVERIFY2(ikmClashes.isEmpty(), qPrintable(ikmClashes.join(u'\n')));                        \
    } while (false)
