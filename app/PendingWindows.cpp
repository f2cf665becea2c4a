// Minimal stand-ins for the about, quick-start and preferences windows and
// the menu reader while their own implementations are on their way; this
// file goes once they are in.
#include "app/CAboutDlgUI.h"
#include "app/CPreferenceDlgUI.h"
#include "app/CQuickStartDlgUI.h"
#include "app/Ids.h"
#include "app/MenuFile.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QXmlStreamReader>

namespace Ui {
// Empty form types. A std::unique_ptr member needs a complete type where the owning class's
// destructor is defined, which is why the destructors below are defaulted in this file.
class CAboutDlgUI
{
};
class CQuickStartDlgUI
{
};
class CPreferenceDlgUI
{
};
} // namespace Ui

namespace ikm::app {

CAboutDlgUI::CAboutDlgUI(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CAboutDlgUI"));
}
CAboutDlgUI::~CAboutDlgUI() = default;

CQuickStartDlgUI::CQuickStartDlgUI(QWidget* parent, QString profileFolder)
    : QDialog(parent), m_profileFolder(std::move(profileFolder))
{
    setObjectName(QStringLiteral("CQuickStartDlgUI"));
}
CQuickStartDlgUI::~CQuickStartDlgUI() = default;

CPreferenceDlgUI::CPreferenceDlgUI(QWidget* parent, QString profileFolder)
    : QDialog(parent), m_profileFolder(std::move(profileFolder))
{
    setObjectName(QStringLiteral("CPreferenceDlgUI"));
}
CPreferenceDlgUI::~CPreferenceDlgUI() = default;

namespace {

// Each child of the current element that is not a Separator becomes an item, whatever its tag.
// readNextStartElement returns false at the end tag of the current element, and that ends both the
// loop and the recursion.
void readMenu(QXmlStreamReader& xml, QMenu* menu)
{
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Separator")) {
            menu->addSeparator();
            // Moves past the separator's end tag, so that the next read sees its sibling.
            xml.skipCurrentElement();
            continue;
        }
        const QString name = xml.attributes().value(QLatin1String("name")).toString();
        // The attribute goes through UTF-8 only because IDS takes a char pointer. It is converted
        // back to a QString before the catalogue lookup.
        const QString text =
            IDS(xml.attributes().value(QLatin1String("text")).toUtf8().constData());
        auto* sub = new QMenu(text, menu);
        // Reads the item's children up to its end tag. An item without children leaves the submenu
        // empty.
        readMenu(xml, sub);
        if (sub->actions().isEmpty()) {
            delete sub;
            QAction* action = menu->addAction(text);
            action->setObjectName(name);
        } else {
            sub->setObjectName(name);
            sub->menuAction()->setObjectName(name);
            menu->addMenu(sub);
        }
    }
}

} // namespace

QMenu* loadMenuFile(const QString& path, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return menu;
    }
    QXmlStreamReader xml(&file);
    // Steps into the root element without checking its name. An unreadable or empty file gives an
    // empty menu, and nothing is logged.
    if (xml.readNextStartElement()) {
        readMenu(xml, menu);
    }
    return menu;
}

} // namespace ikm::app
