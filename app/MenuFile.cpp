/*
 * Turns a menu file into a QMenu tree. loadMenuFile loads the file with CXMarkup and steps into
 * the root Menu element. It then hands the cursor to addItems, which walks the elements at that
 * level and recurses into each item. If the file cannot be loaded or has no root, that is logged
 * and an empty menu owned by parent is returned.
 */
#include "app/MenuFile.h"

#include "config/CXMarkup.h"
#include "support/Langs.h"
#include "support/Log.h"
#include "support/Utilities.h"

#include <QMenu>

namespace ikm::app {

namespace {

const QString kRootTag = QStringLiteral("Menu");
const QString kItemTag = QStringLiteral("MenuElement");
const QString kSeparatorTag = QStringLiteral("Separator");

// Adds the children of the element the cursor has stepped into. An item
// with items of its own becomes a submenu, whose menu action carries the
// item's name as well.
void addItems(config::CXMarkup& xml, QMenu* menu)
{
    // Each element at this level is sorted by its tag. Separators and items are used, and any
    // other tag is skipped.
    while (xml.FindElem(QString())) {
        const QString tag = xml.GetTagName();
        if (tag == kSeparatorTag) {
            menu->addSeparator();
            continue;
        }
        if (tag != kItemTag) {
            continue;
        }
        const QString name = xml.GetAttrib(QStringLiteral("name"));
        const QString text = support::CLangs::IDS(xml.GetAttrib(QStringLiteral("text")));

        // Built before it is known whether the item has children. If the recursion adds nothing,
        // the submenu is deleted and the item becomes a plain action.
        auto* submenu = new QMenu(text, menu);
        // IntoElem and OutOfElem must pair, so that the cursor is back at this level for the next
        // FindElem.
        xml.IntoElem();
        addItems(xml, submenu);
        xml.OutOfElem();
        if (submenu->actions().isEmpty()) {
            delete submenu;
            menu->addAction(text)->setObjectName(name);
        } else {
            submenu->setObjectName(name);
            // Both the submenu and its menu action carry the item's name.
            menu->addMenu(submenu)->setObjectName(name);
        }
    }
}

} // namespace

QMenu* loadMenuFile(const QString& path, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    config::CXMarkup xml;
    if (!xml.Load(path)) {
        support::LogToFile(support::kLogError, "cannot read the menu file %s",
                           support::unicodeToUTF8(path).c_str());
        return menu;
    }
    // IntoElem is attempted only once the root element has been found.
    if (!xml.FindElem(kRootTag) || !xml.IntoElem()) {
        support::LogToFile(support::kLogError, "the menu file %s has no %s element",
                           support::unicodeToUTF8(path).c_str(), "Menu");
        return menu;
    }
    addItems(xml, menu);
    return menu;
}

} // namespace ikm::app
