/*
 * Drives the quick-start dialog through Qt Test, with each check on its own temporary profile
 * folder. Ticking or unticking the dontshow_Option box writes the choice to the profile's
 * preferences at once. A preference file that lacks the element for the choice is left byte for
 * byte as it was, and a message is shown instead. Escape hides the window, and the step list fits
 * without a scroll bar. Each slot builds the dialog from the profile path, finds its children by
 * object name and reads results back through the config helpers.
 */
#include "app/CQuickStartDlgUI.h"

#include "app/CMsgWnd.h"

#include "SupportShots.h"
#include "config/Preferences.h"

#include <QCheckBox>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using ikm::app::CMsgWnd;
using ikm::app::CQuickStartDlgUI;
namespace config = ikm::config;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestQuickStartDlgUI : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init before each slot, so every dialog starts in English even after the
    // screenshot loop has switched languages.
    void init() { ikm::test::useLanguage(QStringLiteral("en")); }

    void switchStoresEachClick()
    {
        QTemporaryDir profile;
        // The default preference file must exist first; the dialog stores into it and, as the next
        // test shows, does not create it.
        QVERIFY(config::CreateDefPreferenceConf(profile.path(), QStringLiteral("/out")));
        CQuickStartDlgUI wnd(nullptr, profile.path());
        wnd.show();
        auto* option = wnd.findChild<QCheckBox*>(QStringLiteral("dontshow_Option"));
        QVERIFY(option);
        QVERIFY(!option->isChecked());
        QTest::mouseClick(option, Qt::LeftButton);
        // Each toggle is written the moment it happens, without closing the dialog: the click
        // stores 1, and the space key then unticks the box and stores 0.
        QCOMPARE(config::readOpenQuickStartDlg(profile.path()), 1);
        QTest::keyClick(option, Qt::Key_Space);
        QCOMPARE(config::readOpenQuickStartDlg(profile.path()), 0);

        // Opened again after ticking, the box shows the stored choice.
        QTest::mouseClick(option, Qt::LeftButton);
        // This second dialog is never shown, so the ticked state must come from the stored value
        // read while it is constructed.
        CQuickStartDlgUI again(nullptr, profile.path());
        QVERIFY(again.findChild<QCheckBox*>(QStringLiteral("dontshow_Option"))->isChecked());
    }

    // The choice cannot be stored: the file stays as it was and the user is told.
    void missingElementLeavesTheFileAsItWas()
    {
        // One queued answer for each of the two message boxes that the failed saves below raise,
        // so the test never waits on input.
        CMsgWnd::setNextAnswers({1, 1});
        QTemporaryDir profile;
        const QString path = config::preferencePath(profile.path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A well-formed preference file that has no element for the quick-start choice.
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Preferences>\r\n"
                   "<OutputFormat>2</OutputFormat>\r\n</Preferences>\r\n");
        file.close();
        const QByteArray before = readAll(path);
        CQuickStartDlgUI wnd(nullptr, profile.path());
        wnd.show();
        QTest::mouseClick(wnd.findChild<QCheckBox*>(QStringLiteral("dontshow_Option")),
                          Qt::LeftButton);
        QCOMPARE(readAll(path), before);

        QTemporaryDir empty; // no preference.xml: nothing is created
        CQuickStartDlgUI noFile(nullptr, empty.path());
        noFile.show();
        QTest::mouseClick(noFile.findChild<QCheckBox*>(QStringLiteral("dontshow_Option")),
                          Qt::LeftButton);
        QVERIFY(!QFile::exists(config::preferencePath(empty.path())));
        // Both failures, the missing element and the missing file, showed one message each.
        QCOMPARE(CMsgWnd::shownMessages().size(), 2);
        QVERIFY(CMsgWnd::shownMessages().first().contains(QLatin1String("could not be saved")));
        CMsgWnd::clearTestHooks();
    }

    void escapeCloses()
    {
        QTemporaryDir profile;
        CQuickStartDlgUI wnd(nullptr, profile.path());
        wnd.show();
        QTest::keyClick(&wnd, Qt::Key_Escape);
        QVERIFY(!wnd.isVisible());
    }

    // Where the screen has room, the window opens with every step in full and
    // nothing to scroll (the small laptop screen is photographed instead).
    void stepsShowWholeWhereTheyFit()
    {
        QTemporaryDir profile;
        CQuickStartDlgUI wnd(nullptr, profile.path());
        wnd.show();
        // adjustSize applies the size hint and processEvents runs the pending layout, so the
        // scroll bar's visibility is current when it is read.
        wnd.adjustSize();
        QCoreApplication::processEvents();
        auto* area = wnd.findChild<QScrollArea*>(QStringLiteral("steps_area"));
        QVERIFY(area);
        QVERIFY(!area->verticalScrollBar()->isVisible());
        // A content widget exactly as tall as the viewport means that every step is shown whole.
        QCOMPARE(area->widget()->height(), area->viewport()->height());
    }

    void screenshots()
    {
        QTemporaryDir profile;
        // All languages share one profile; init does not run between iterations, so the language
        // is set on each pass.
        for (const QString& lang : ikm::test::shotLanguages()) {
            ikm::test::useLanguage(lang);
            CQuickStartDlgUI wnd(nullptr, profile.path());
            wnd.show();
            wnd.adjustSize();
            IKM_SHOOT(&wnd, QStringLiteral("quickstart"), lang);
        }
    }
};

QTEST_MAIN(TestQuickStartDlgUI)
#include "TestQuickStartDlgUI.moc"
