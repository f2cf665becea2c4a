#include "app/CQuickStartDlgUI.h"

#include "app/CMsgWnd.h"
#include "app/DialogParts.h"
#include "app/Ids.h"
#include "config/Preferences.h"
#include "ui_CQuickStartDlgUI.h"

#include <QPushButton>
#include <QSignalBlocker>

namespace ikm::app {

CQuickStartDlgUI::CQuickStartDlgUI(QWidget* parent, QString profileFolder)
    : QDialog(parent), m_ui(std::make_unique<Ui::CQuickStartDlgUI>()),
      m_profileFolder(std::move(profileFolder))
{
    m_ui->setupUi(this);
    makeHeading(m_ui->title_label, 1.3);
    for (QLabel* number : {m_ui->step1_number_label, m_ui->step2_number_label,
                           m_ui->step3_number_label, m_ui->step4_number_label}) {
        makeHeading(number, 1.3);
    }

    // Opened again from the menu, the box shows what is stored, so that a
    // click always means what the user sees.
    {
        const QSignalBlocker quiet(m_ui->dontshow_Option);
        m_ui->dontshow_Option->setChecked(config::readOpenQuickStartDlg(m_profileFolder) == 1);
    }
    connect(m_ui->dontshow_Option, &QCheckBox::toggled, this, &CQuickStartDlgUI::storeDontShow);

    QPushButton* close = m_ui->button_box->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("close_btn"));
    close->setDefault(true);
    close->setFocus();
    connect(m_ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CQuickStartDlgUI::~CQuickStartDlgUI() = default;

// The user clicked the box: a choice that could not be stored is said, not lost.
void CQuickStartDlgUI::storeDontShow(bool dontShow)
{
    const Result<> stored = config::storeOpenQuickStartDlg(m_profileFolder, dontShow);
    if (!stored) {
        CMsgWnd::MessageBox(
            this, IDS("Inkmark"),
            IDS("Your choice could not be saved.") + QLatin1Char('\n') + stored.reason(), false);
    }
}

} // namespace ikm::app
