/*
 * Checks the about dialog: its title, version, licence and icon in English and again in German,
 * which link buttons it shows for a given set of links and which URL each opens, and its
 * photographs with layout, naming and Alt-key checks in each shot language. A test hook replaces
 * the URL opener, so clicks are recorded and nothing is opened. init and cleanup reset the
 * language and that hook around each test.
 */
#include "app/CAboutDlgUI.h"

#include "SupportShots.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using ikm::app::CAboutDlgUI;

class TestAboutDlgUI : public QObject
{
    Q_OBJECT
private slots:
    void init() { ikm::test::useLanguage(QStringLiteral("en")); }
    // The opener must be cleared because linkButtons installs a lambda that holds a reference to
    // its local list, which no longer exists once that test returns.
    void cleanup() { CAboutDlgUI::setUrlOpenerForTests({}); }

    void showsVersionAndLicence()
    {
        CAboutDlgUI wnd(nullptr, CAboutDlgUI::Links{});
        QCOMPARE(wnd.windowTitle(), QStringLiteral("About Inkmark"));
        QCOMPARE(wnd.findChild<QLabel*>(QStringLiteral("version_label"))->text(),
                 QStringLiteral("Inkmark v" IKM_VERSION));
        QVERIFY(wnd.findChild<QLabel*>(QStringLiteral("licence_label"))
                    ->text()
                    .contains(QLatin1String("Apache License 2.0")));
        QVERIFY(!wnd.findChild<QLabel*>(QStringLiteral("icon_label"))->pixmap().isNull());

        ikm::test::useLanguage(QStringLiteral("de"));
        CAboutDlgUI german(nullptr, CAboutDlgUI::Links{});
        QCOMPARE(german.windowTitle(), QStringLiteral("Über Inkmark"));
    }

    void linkButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<CAboutDlgUI::Links>("links");
        QTest::addColumn<QString>("opened"); // empty: the button is hidden
        const CAboutDlgUI::Links all{QStringLiteral("https://example.org/"),
                                     QStringLiteral("help@example.org"),
                                     QStringLiteral("https://example.org/learn")};
        QTest::newRow("website") << "website_btn" << all << "https://example.org/";
        // The mail address is given bare and is expected to open with "mailto:" in front of it.
        QTest::newRow("mail") << "mailto_btn" << all << "mailto:help@example.org";
        QTest::newRow("tutorials") << "moretutorial_btn" << all << "https://example.org/learn";
        // Default Links hold no address, so each button should be hidden.
        const CAboutDlgUI::Links none;
        QTest::newRow("no website") << "website_btn" << none << "";
        QTest::newRow("no mail") << "mailto_btn" << none << "";
        QTest::newRow("no tutorials") << "moretutorial_btn" << none << "";
    }

    void linkButtons()
    {
        QFETCH(QString, button);
        QFETCH(CAboutDlgUI::Links, links);
        QFETCH(QString, opened);
        QList<QUrl> urls;
        CAboutDlgUI::setUrlOpenerForTests([&urls](const QUrl& url) { urls << url; });
        CAboutDlgUI wnd(nullptr, links);
        // Shown first because isVisible is false for a widget whose window was never shown,
        // whether or not the button is hidden.
        wnd.show();
        auto* btn = wnd.findChild<QPushButton*>(button);
        QVERIFY(btn);
        QCOMPARE(btn->isVisible(), !opened.isEmpty());
        if (!opened.isEmpty()) {
            QTest::mouseClick(btn, Qt::LeftButton);
            QCOMPARE(urls, QList<QUrl>{QUrl(opened)});
        }
    }

    void screenshots()
    {
        const CAboutDlgUI::Links all{QStringLiteral("https://example.org/"),
                                     QStringLiteral("help@example.org"),
                                     QStringLiteral("https://example.org/learn")};
        for (const QString& lang : ikm::test::shotLanguages()) {
            ikm::test::useLanguage(lang);
            CAboutDlgUI wnd(nullptr, all);
            wnd.show();
            wnd.adjustSize();
            IKM_SHOOT(&wnd, QStringLiteral("about"), lang);
        }
    }
};

// Needed so that the Links struct can serve as a data column and be read with QFETCH.
Q_DECLARE_METATYPE(CAboutDlgUI::Links)

QTEST_MAIN(TestAboutDlgUI)
#include "TestAboutDlgUI.moc"
