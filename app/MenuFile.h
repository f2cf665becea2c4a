#pragma once

#include <QString>

class QMenu;
class QWidget;

namespace ikm::app {

// Builds a pop-up menu from a menu file ("<program>/menus/<name>"), read
// with our XML class. Each action's objectName is the item's name, which is
// what the menu's owner acts on; texts are translated. Returns an empty
// menu when the file cannot be read (logged).
QMenu* loadMenuFile(const QString& path, QWidget* parent);

} // namespace ikm::app
