#pragma once

#include <QSize>
#include <QString>

class QDialogButtonBox;
class QKeySequence;
class QLabel;
class QPushButton;
class QWidget;

namespace ikm::app {

// The OK / Cancel pair of the small windows under the names the rest of the
// program and the tests find them by ("confirm_btn", "cancel_btn"); the
// cancel button shows only when asked for. Returns the confirm button.
QPushButton* nameConfirmCancel(QDialogButtonBox* box, bool showCancel);

// A label set in bold, a little larger than the text below it.
void makeHeading(QLabel* label, double scale = 1.0);

// The size a window opens at: the size it was designed for, shrunk to nine
// tenths of the screen's free area (what the frame and panels leave on a
// laptop at 150 or 200 %), but never below what its layout needs.
QSize fitOnScreen(QSize designed, QSize minimum, QSize available);

// Resizes a window not shown yet to fitOnScreen() on the screen it will
// open on (its parent's).
void fitToScreen(QWidget* window);

// A tool tip naming the key that does the same, as the desktop writes keys
// ("Add PDF files to the list (Ctrl+O)"); the tip alone without a key.
QString withShortcut(const QString& tip, const QKeySequence& key);

} // namespace ikm::app
