/*
 * Tests loadMenuFile, which builds a QMenu tree from an XML menu file. The helpers outline and
 * findAction walk that tree, and shipped points at the menu files copied into the build directory.
 * The tests check that the shipped menus have the expected layout and text, that the language
 * items match locale catalogues, that texts are translated, how nesting, entities and unknown
 * elements are handled, and that unreadable input gives an empty menu. The returned menu has no
 * parent, so each test owns it through a unique_ptr.
 */
#include "app/MenuFile.h"

#include "SupportShots.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using ikm::app::loadMenuFile;

namespace {

// "name" for items, "-" for separators, "name[...]" for submenus.
QString outline(const QMenu* menu)
{
    QStringList parts;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            parts << QStringLiteral("-");
        } else if (action->menu() != nullptr) {
            // The recursion puts a submenu's own outline inside brackets after its item, so a
            // nested file gives a string such as "outer[inner[deep],-,b]".
            parts << action->objectName() + u'[' + outline(action->menu()) + u']';
        } else {
            parts << action->objectName();
        }
    }
    // A menu with no actions gives an empty string.
    return parts.join(u',');
}

// Searches depth first in action order and checks each action's own name before its submenu, so
// the first match in that order wins; returns nullptr when no action at any depth has the name.
QAction* findAction(const QMenu* menu, const QString& name)
{
    for (QAction* action : menu->actions()) {
        if (action->objectName() == name) {
            return action;
        }
        if (action->menu() != nullptr) {
            if (QAction* inner = findAction(action->menu(), name)) {
                return inner;
            }
        }
    }
    return nullptr;
}

QString shipped(const char* name)
{
    // IKM_BIN_DIR is a string literal macro, so it joins with "/menus/" at compile time.
    return QStringLiteral(IKM_BIN_DIR "/menus/") + QLatin1String(name);
}

} // namespace

class TestMenuFile : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function and switches back to English, so the German set in
    // textsAreTranslated does not carry into later tests.
    void cleanup() { ikm::test::useLanguage(QStringLiteral("en")); }

    void shippedMenusHaveTheItemsTheWindowsActOn_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        // Each row pairs a shipped file with its expected outline.
        QTest::newRow("help") << shipped("helpmenu.xml")
                              << "menu_showquickstart,menu_language[menu_lang_en,menu_lang_de,"
                                 "menu_lang_fr],-,menu_resetsetting,menu_openlogfolder,"
                                 "menu_feedback,-,menu_checkupdate,menu_homepage,"
                                 "menu_supportpage,menu_about";
        QTest::newRow("template") << shipped("templatemenu.xml")
                                  << "menu_edittemplate,menu_renametemplate,-,menu_removetemplate";
        QTest::newRow("layer") << shipped("templatelayermenu.xml")
                               << "menu_addnewlayer,menu_renamelayer,-,menu_deletelayer";
    }

    void shippedMenusHaveTheItemsTheWindowsActOn()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        const std::unique_ptr<QMenu> menu(loadMenuFile(file, nullptr));
        QCOMPARE(outline(menu.get()), expected);
        // Walks every submenu breadth first through a queue, so a missing text is caught at any
        // depth; the failure message names the action.
        QList<const QMenu*> menus{menu.get()};
        while (!menus.isEmpty()) {
            for (const QAction* action : menus.takeFirst()->actions()) {
                QVERIFY2(action->isSeparator() || !action->text().isEmpty(),
                         qPrintable(action->objectName()));
                if (action->menu() != nullptr) {
                    menus << action->menu();
                }
            }
        }
    }

    // The main window takes the language from the item name after
    // "menu_lang" and one separator; each must name a shipped catalogue.
    void languageItemsNameShippedCatalogues()
    {
        const std::unique_ptr<QMenu> menu(loadMenuFile(shipped("helpmenu.xml"), nullptr));
        const QAction* languages = findAction(menu.get(), QStringLiteral("menu_language"));
        QVERIFY(languages && languages->menu());
        // The submenu carries the same object name as the item that opens it.
        QCOMPARE(languages->menu()->objectName(), QStringLiteral("menu_language"));
        for (const QAction* item : languages->menu()->actions()) {
            // Drops the first ten characters, which is the length of "menu_lang_", so
            // "menu_lang_de" gives "de".
            const QString lang = item->objectName().mid(10);
            QVERIFY(item->objectName().startsWith(QLatin1String("menu_lang")));
            // The catalogue is looked up as locales/<lang>.mo in the source tree, not the build
            // tree.
            QVERIFY2(QFile::exists(QStringLiteral(IKM_SOURCE_DIR "/locales/%1.mo").arg(lang)),
                     qPrintable(lang));
        }
    }

    void textsAreTranslated()
    {
        // The language is switched before the file is loaded, and the German strings are expected
        // straight from the loaded actions.
        ikm::test::useLanguage(QStringLiteral("de"));
        const std::unique_ptr<QMenu> menu(loadMenuFile(shipped("templatelayermenu.xml"), nullptr));
        QCOMPARE(findAction(menu.get(), QStringLiteral("menu_addnewlayer"))->text(),
                 QStringLiteral("Neue Ebene hinzufügen"));
        QCOMPARE(findAction(menu.get(), QStringLiteral("menu_deletelayer"))->text(),
                 QStringLiteral("Ebene löschen"));
    }

    void nestingEscapesAndStrangeElements()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("m.xml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file mixes an entity, an unknown element, two levels of nesting with a separator,
        // and an element with an explicit but empty body.
        file.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Menu>\n"
                   "<MenuElement name=\"a\" text=\"Fish &amp; Chips\"/>\n"
                   "<Other name=\"ignored\"/>\n"
                   "<MenuElement name=\"outer\" text=\"Outer\">\n"
                   "<MenuElement name=\"inner\" text=\"Inner\">\n"
                   "<MenuElement name=\"deep\" text=\"Deep\"/>\n"
                   "</MenuElement>\n<Separator/>\n"
                   "<MenuElement name=\"b\" text=\"B\"/>\n"
                   "</MenuElement>\n"
                   "<MenuElement name=\"empty\" text=\"Empty\"></MenuElement>\n"
                   "</Menu>\n");
        file.close();
        const std::unique_ptr<QMenu> menu(loadMenuFile(path, nullptr));
        // The unknown element leaves no trace, and "empty" stays a plain item rather than an empty
        // submenu.
        QCOMPARE(outline(menu.get()), QStringLiteral("a,outer[inner[deep],-,b],empty"));
        QCOMPARE(findAction(menu.get(), QStringLiteral("a"))->text(),
                 QStringLiteral("Fish & Chips"));
    }

    void unreadableFileGivesEmptyMenu_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("no Menu root") << QByteArray("<Other><MenuElement name=\"x\"/></Other>");
        // The length is given explicitly because the data starts with a zero byte; without it the
        // array would be empty and the row would repeat the missing-file case.
        QTest::newRow("garbage") << QByteArray("\x00\xff<<<>>", 7);
    }

    void unreadableFileGivesEmptyMenu()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("m.xml"));
        // Empty content means no file is written, so the path does not exist.
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file goes out of scope and closes before loading, so the content is written by
            // then.
            file.write(content);
        }
        const std::unique_ptr<QMenu> menu(loadMenuFile(path, nullptr));
        // Failure still returns a menu, never nullptr, just one with no actions.
        QVERIFY(menu != nullptr);
        QVERIFY(menu->actions().isEmpty());
    }
};

QTEST_MAIN(TestMenuFile)
#include "TestMenuFile.moc"
