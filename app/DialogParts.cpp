#include "app/DialogParts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

namespace ikm::app {

QPushButton* nameConfirmCancel(QDialogButtonBox* box, bool showCancel)
{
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
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale);
    }
    label->setFont(font);
}

} // namespace ikm::app
