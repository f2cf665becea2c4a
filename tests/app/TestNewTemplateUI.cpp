/*
 * Tests the dialog that asks for a new template name. Typing a name and confirming either shows a
 * reason in the tip label and keeps the window open, or closes the dialog as accepted and stores
 * the trimmed name in a static that GetInputedNewContent reads. The tests also cover the tip
 * clearing on edit, the tip staying legible across palette changes, and the return codes of the
 * modal NewWnd. They cover the scripted test-hook path that runs without a window, translated
 * refusals, and screenshots per language. init resets the language and the static hooks before
 * every test, so state queued by one test is never consumed by the next.
 */
#include "app/CNewTemplateUI.h"
#include "app/Ids.h"

#include "SupportShots.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>

using ikm::app::CNewTemplateUI;

namespace {

// Validator passed to the dialog: a non-empty string is a refusal reason and an empty string lets
// the name through; the "validator reason" row expects this text to reach the tip label unchanged.
QString rejectSlash(const QString& name)
{
    return name.contains(QLatin1Char('/')) ? QStringLiteral("no slashes") : QString();
}

} // namespace

class TestNewTemplateUI : public QObject
{
    Q_OBJECT
private slots:
    // Clearing the hooks matters because setNextInputs queues answers in static state that later
    // NewWnd calls would otherwise consume.
    void init()
    {
        ikm::test::useLanguage(QStringLiteral("en"));
        CNewTemplateUI::clearTestHooks();
    }

    // Every row is checked against the taken names "Demo 1" and "Brand". Duplicates are found
    // after trimming ("  Demo 1 " is refused) but compared case-sensitively ("demo 1" is
    // accepted), and an accepted name is stored trimmed ("  Logo  " becomes "Logo").
    void confirmRefusesOrAccepts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("tip");      // empty: accepted
        QTest::addColumn<QString>("accepted"); // the stored name when accepted
        QTest::newRow("nothing") << ""
                                 << "name is empty"
                                 << "";
        QTest::newRow("blanks only") << " \t  "
                                     << "name is empty"
                                     << "";
        QTest::newRow("exact duplicate") << "Demo 1"
                                         << "name already exists"
                                         << "";
        QTest::newRow("duplicate after trimming") << "  Demo 1 "
                                                  << "name already exists"
                                                  << "";
        QTest::newRow("case variant") << "demo 1"
                                      << ""
                                      << "demo 1";
        QTest::newRow("validator reason") << "a/b"
                                          << "no slashes"
                                          << "";
        QTest::newRow("new name trimmed") << "  Logo  "
                                          << ""
                                          << "Logo";
    }

    void confirmRefusesOrAccepts()
    {
        QFETCH(QString, typed);
        QFETCH(QString, tip);
        QFETCH(QString, accepted);
        // The sixth argument is the same flag that newWndResult shows controlling whether
        // cancel_btn is visible; the last one is the validator.
        CNewTemplateUI wnd(nullptr, QStringLiteral("Add New Template"),
                           QStringLiteral("Template name:"), QString(),
                           {QStringLiteral("Demo 1"), QStringLiteral("Brand")}, true, rejectSlash);
        wnd.show();
        // Children are looked up by object name, so renaming them inside the dialog breaks these
        // lookups.
        auto* edit = wnd.findChild<QLineEdit*>(QStringLiteral("content_edit"));
        auto* tipLabel = wnd.findChild<QLabel*>(QStringLiteral("error_tip_label"));
        auto* confirm = wnd.findChild<QPushButton*>(QStringLiteral("confirm_btn"));
        QVERIFY(edit && tipLabel && confirm);
        edit->setText(typed);
        QTest::mouseClick(confirm, Qt::LeftButton);

        QCOMPARE(tipLabel->text(), tip);
        // A refusal keeps the window shown; only an accepted name hides it.
        QCOMPARE(wnd.isVisible(), !tip.isEmpty());
        if (tip.isEmpty()) {
            QCOMPARE(wnd.result(), int(QDialog::Accepted));
            // GetInputedNewContent is static, so it returns the last accepted name rather than one
            // tied to wnd.
            QCOMPARE(CNewTemplateUI::GetInputedNewContent(), accepted);
        }
    }

    void tipClearsWhenTextChanges()
    {
        // The initial text is already a taken name, so pressing Return alone is enough to produce
        // a refusal.
        CNewTemplateUI wnd(nullptr, QString(), QString(), QStringLiteral("Demo 1"),
                           {QStringLiteral("Demo 1")}, true);
        wnd.show();
        auto* edit = wnd.findChild<QLineEdit*>(QStringLiteral("content_edit"));
        auto* tipLabel = wnd.findChild<QLabel*>(QStringLiteral("error_tip_label"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(tipLabel->text(), QStringLiteral("name already exists"));
        QVERIFY(wnd.isVisible());
        // Any edit of the text empties the reason, even when the new text has not been checked
        // yet.
        QTest::keyClicks(edit, QStringLiteral("x"));
        QVERIFY(tipLabel->text().isEmpty());
    }

    // The reason stays readable when the desktop switches theme while the
    // window is open: light text on a dark window and back (the label draws
    // on the window's background).
    void tipFollowsTheTheme()
    {
        CNewTemplateUI wnd(nullptr, QString(), QString(), QString(), {}, true);
        wnd.show();
        auto* tipLabel = wnd.findChild<QLabel*>(QStringLiteral("error_tip_label"));
        // Lightness runs from 0 to 255, so a difference above 100 demands clearly readable text
        // against the window background in each palette.
        const auto contrast = [&] {
            return std::abs(tipLabel->palette().color(QPalette::WindowText).lightness() -
                            wnd.palette().color(QPalette::Window).lightness());
        };
        // Kept so the original palette can be restored and later tests do not run under the dark
        // one.
        const QPalette light = QApplication::palette();
        QVERIFY2(contrast() > 100, "light");
        QApplication::setPalette(ikm::test::darkPalette());
        QCoreApplication::processEvents(); // widgets hear of it through the event loop
        QVERIFY2(contrast() > 100, "dark");
        QApplication::setPalette(light);
        QCoreApplication::processEvents();
        QVERIFY2(contrast() > 100, "light again");
    }

    // The modal call itself: Return accepts, Escape and the cancel button give 2.
    void newWndResult_data()
    {
        QTest::addColumn<int>("key"); // 0: click cancel_btn
        QTest::addColumn<bool>("showCancel");
        QTest::addColumn<unsigned>("expected");
        // Escape gives 2 whether or not the cancel button is shown.
        QTest::newRow("return") << int(Qt::Key_Return) << true << 1U;
        QTest::newRow("escape") << int(Qt::Key_Escape) << true << 2U;
        QTest::newRow("escape without cancel button") << int(Qt::Key_Escape) << false << 2U;
        QTest::newRow("cancel button") << 0 << true << 2U;
    }

    void newWndResult()
    {
        QFETCH(int, key);
        QFETCH(bool, showCancel);
        QFETCH(unsigned, expected);
        bool cancelVisible = false;
        // NewWnd blocks in its own event loop, so the user's actions are queued with a zero-delay
        // timer that runs once the modal dialog is active; cancelVisible is written there and
        // checked after NewWnd returns.
        QTimer::singleShot(0, this, [&] {
            QWidget* wnd = QApplication::activeModalWidget();
            QVERIFY(wnd);
            auto* cancel = wnd->findChild<QPushButton*>(QStringLiteral("cancel_btn"));
            cancelVisible = cancel->isVisible();
            auto* edit = wnd->findChild<QLineEdit*>(QStringLiteral("content_edit"));
            // "Fresh" is not taken, so a Return row ends accepted rather than refused.
            QTest::keyClicks(edit, QStringLiteral("Fresh"));
            if (key == 0) {
                QTest::mouseClick(cancel, Qt::LeftButton);
            } else {
                QTest::keyClick(edit, Qt::Key(key));
            }
        });
        const unsigned result =
            CNewTemplateUI::NewWnd(nullptr, QStringLiteral("Add"), QStringLiteral("Name:"),
                                   QString(), {QStringLiteral("Demo 1")}, showCancel);
        QCOMPARE(result, expected);
        QCOMPARE(cancelVisible, showCancel);
        if (expected == 1) {
            QCOMPARE(CNewTemplateUI::GetInputedNewContent(), QStringLiteral("Fresh"));
        }
    }

    void testHookAppliesTheSameRules()
    {
        // Each NewWnd call consumes one queued input without showing a window: "Demo 1" is refused
        // (2, reason recorded in refusals()), std::nullopt acts as a cancel (2), and " X " is
        // accepted trimmed to "X" (1).
        CNewTemplateUI::setNextInputs(
            {QStringLiteral("Demo 1"), std::nullopt, QStringLiteral(" X ")});
        const QStringList taken{QStringLiteral("Demo 1")};
        QCOMPARE(CNewTemplateUI::NewWnd(nullptr, {}, {}, {}, taken, true), 2U);
        QCOMPARE(CNewTemplateUI::refusals(), QStringList{QStringLiteral("name already exists")});
        QCOMPARE(CNewTemplateUI::NewWnd(nullptr, {}, {}, {}, taken, true), 2U);
        QCOMPARE(CNewTemplateUI::NewWnd(nullptr, {}, {}, {}, taken, true), 1U);
        QCOMPARE(CNewTemplateUI::GetInputedNewContent(), QStringLiteral("X"));
    }

    void refusalIsTranslated()
    {
        ikm::test::useLanguage(QStringLiteral("de"));
        CNewTemplateUI wnd(nullptr, {}, {}, {}, {}, true);
        // refusalFor can be called without confirming; a blank-only name gives the empty-name
        // reason, here in German.
        QCOMPARE(wnd.refusalFor(QStringLiteral(" ")), QStringLiteral("Der Name ist leer"));
    }

    void screenshots()
    {
        for (const QString& lang : ikm::test::shotLanguages()) {
            ikm::test::useLanguage(lang);
            CNewTemplateUI wnd(nullptr, ikm::app::IDS("Add New Template"),
                               ikm::app::IDS("Template name:"), QString(),
                               {QStringLiteral("Demo 1")}, true);
            wnd.show();
            auto* edit = wnd.findChild<QLineEdit*>(QStringLiteral("content_edit"));
            edit->setText(QStringLiteral("Demo 1"));
            // A taken name with Return makes every screenshot show the refusal tip in that
            // language.
            QTest::keyClick(edit, Qt::Key_Return);
            IKM_SHOOT(&wnd, QStringLiteral("newtemplate"), lang);
        }
    }
};

QTEST_MAIN(TestNewTemplateUI)
#include "TestNewTemplateUI.moc"
