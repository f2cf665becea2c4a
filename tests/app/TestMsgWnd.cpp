/*
 * Tests CMsgWnd, a modal message window that returns 1 for confirm and 0 for every other way of
 * closing it. The messageBoxResult test queues a zero-delay timer before the blocking MessageBox
 * call. The timer fires inside the window's event loop, reads the title, text and cancel button
 * state, then closes the window as the row says. Static test hooks let MessageBox return queued
 * answers and record what it showed. init clears these hooks and sets English before each test.
 */
#include "app/CMsgWnd.h"

#include "SupportShots.h"
#include "app/Ids.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using ikm::app::CMsgWnd;

class TestMsgWnd : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        ikm::test::useLanguage(QStringLiteral("en"));
        // Clears the static hooks, so answers queued by one test cannot answer a box in the next.
        CMsgWnd::clearTestHooks();
    }

    void messageBoxResult_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("showCancel");
        QTest::addColumn<unsigned>("expected");
        // Confirm and Return give 1, while Cancel, closing the window and Escape give 0, even when
        // the cancel button is hidden.
        QTest::newRow("confirm") << "confirm_btn" << true << 1U;
        QTest::newRow("cancel") << "cancel_btn" << true << 0U;
        QTest::newRow("window closed") << "close" << true << 0U;
        QTest::newRow("escape without cancel button") << "escape" << false << 0U;
        QTest::newRow("return confirms") << "return" << false << 1U;
    }

    void messageBoxResult()
    {
        QFETCH(QString, action);
        QFETCH(bool, showCancel);
        QFETCH(unsigned, expected);
        QString shownTitle;
        QString shownText;
        // Starts as the opposite of the expected value, so the final comparison fails if the timer
        // never ran.
        bool cancelVisible = !showCancel;
        QTimer::singleShot(0, this, [&] {
            QWidget* wnd = QApplication::activeModalWidget();
            QVERIFY(wnd);
            shownTitle = wnd->findChild<QLabel*>(QStringLiteral("title_label"))->text();
            shownText = wnd->findChild<QLabel*>(QStringLiteral("msg_content_label"))->text();
            cancelVisible = wnd->findChild<QPushButton*>(QStringLiteral("cancel_btn"))->isVisible();
            if (action == QLatin1String("close")) {
                wnd->close();
            } else if (action == QLatin1String("escape")) {
                QTest::keyClick(wnd, Qt::Key_Escape);
            } else if (action == QLatin1String("return")) {
                QTest::keyClick(wnd, Qt::Key_Return);
            } else {
                // For the remaining rows, action is the object name of the button to click.
                QTest::mouseClick(wnd->findChild<QPushButton*>(action), Qt::LeftButton);
            }
        });
        const unsigned result = CMsgWnd::MessageBox(nullptr, QStringLiteral("Delete"),
                                                    QStringLiteral("<b>Sure?</b>"), showCancel);
        QCOMPARE(result, expected);
        QCOMPARE(shownTitle, QStringLiteral("Delete"));
        QCOMPARE(shownText, QStringLiteral("<b>Sure?</b>"));
        QCOMPARE(cancelVisible, showCancel);
    }

    void emptyTextsKeepTheWindowsOwn()
    {
        CMsgWnd wnd(nullptr, false);
        wnd.SetTitle(QStringLiteral("First"));
        wnd.SetMsg(QStringLiteral("Body"));
        // Empty strings are ignored, so the earlier texts and the window title set from the title
        // stay.
        wnd.SetTitle(QString());
        wnd.SetMsg(QString());
        QCOMPARE(wnd.findChild<QLabel*>(QStringLiteral("title_label"))->text(),
                 QStringLiteral("First"));
        QCOMPARE(wnd.findChild<QLabel*>(QStringLiteral("msg_content_label"))->text(),
                 QStringLiteral("Body"));
        QCOMPARE(wnd.windowTitle(), QStringLiteral("First"));
    }

    void testHookAnswersAndRecords()
    {
        // Queued answers are used in order, and each call records its title and text as
        // "title|text".
        CMsgWnd::setNextAnswers({0U, 1U});
        QCOMPARE(CMsgWnd::MessageBox(nullptr, QStringLiteral("A"), QStringLiteral("one"), true),
                 0U);
        QCOMPARE(CMsgWnd::MessageBox(nullptr, QStringLiteral("B"), QStringLiteral("two"), false),
                 1U);
        QCOMPARE(CMsgWnd::shownMessages(),
                 (QStringList{QStringLiteral("A|one"), QStringLiteral("B|two")}));
    }

    void screenshots()
    {
        for (const QString& lang : ikm::test::shotLanguages()) {
            ikm::test::useLanguage(lang);
            CMsgWnd wnd(nullptr, true);
            wnd.SetTitle(ikm::app::IDS("Set Watermark"));
            wnd.SetMsg(ikm::app::IDS("You have not set the watermark, do you want to set it now?"));
            wnd.show();
            // Resizes the shown window to fit the text of the current language before it is
            // captured.
            wnd.adjustSize();
            IKM_SHOOT(&wnd, QStringLiteral("msgwnd"), lang);
        }
    }
};

QTEST_MAIN(TestMsgWnd)
#include "TestMsgWnd.moc"
