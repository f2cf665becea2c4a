/*
 * Small helpers the windows share. They name the confirm and cancel buttons and make confirm the
 * default, set a heading in bold, size a window to its screen before it opens, and add a key name
 * to a tool tip. fitToScreen reads the size of the parent's screen and passes it to fitOnScreen,
 * which does the size arithmetic without touching any widget.
 */
#include "app/DialogParts.h"

#include <QDialogButtonBox>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace ikm::app {

QPushButton* nameConfirmCancel(QDialogButtonBox* box, bool showCancel)
{
    // The box must hold both an Ok and a Cancel button, since both pointers are used without a
    // check.
    QPushButton* confirm = box->button(QDialogButtonBox::Ok);
    QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
    confirm->setObjectName(QStringLiteral("confirm_btn"));
    cancel->setObjectName(QStringLiteral("cancel_btn"));
    cancel->setVisible(showCancel);
    confirm->setDefault(true);
    return confirm;
}

void makeHeading(QLabel* label, double scale)
{
    QFont font = label->font();
    font.setBold(true);
    // A font sized in pixels reports a point size of -1, so such a font is only made bold.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale);
    }
    label->setFont(font);
}

QSize fitOnScreen(QSize designed, QSize minimum, QSize available)
{
    // With no screen to measure, the available size is empty and only the layout minimum limits
    // the size.
    if (available.isEmpty()) {
        return designed.expandedTo(minimum);
    }
    // Designed 1200x900 on a free area of 1280x720 with a minimum of 400x300 gives 1152x648, nine
    // tenths of the screen.
    return designed.boundedTo(available * 9 / 10).expandedTo(minimum);
}

void fitToScreen(QWidget* window)
{
    const QWidget* anchor = window->parentWidget() ? window->parentWidget() : window;
    const QScreen* screen = anchor->screen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize();
    window->resize(fitOnScreen(window->size(), window->minimumSizeHint(), available));
}

QString withShortcut(const QString& tip, const QKeySequence& key)
{
    if (key.isEmpty()) {
        return tip;
    }
    return QStringLiteral("%1 (%2)").arg(tip, key.toString(QKeySequence::NativeText));
}

} // namespace ikm::app
