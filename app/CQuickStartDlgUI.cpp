#include "app/CQuickStartDlgUI.h"

#include "app/CMsgWnd.h"
#include "app/DialogParts.h"
#include "app/Ids.h"
#include "config/Preferences.h"
#include "ui_CQuickStartDlgUI.h"

#include <QGridLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ikm::app {

namespace {

// Holds the steps. It asks for the height its page needs at its width, so
// that the window opens as large as the steps where the screen has room,
// and can shrink to a few lines, scrolling, where the screen is too low
// (a laptop at 200 %).
class StepsArea : public QScrollArea
{
public:
    explicit StepsArea(QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    bool hasHeightForWidth() const override { return widget() != nullptr; }

    int heightForWidth(int width) const override
    {
        const int frame = 2 * frameWidth();
        return widget()->heightForWidth(width - frame) + frame;
    }

    QSize sizeHint() const override
    {
        if (widget() == nullptr) {
            return QScrollArea::sizeHint();
        }
        const int width = widget()->sizeHint().width() + 2 * frameWidth();
        return {width, heightForWidth(width)};
    }

    QSize minimumSizeHint() const override
    {
        if (widget() == nullptr) {
            return QScrollArea::minimumSizeHint();
        }
        const int width = widget()->minimumSizeHint().width() + 2 * frameWidth() +
                          verticalScrollBar()->sizeHint().width();
        return {width, 3 * fontMetrics().lineSpacing()};
    }
};

// Moves the steps into a StepsArea where they were in the window's layout;
// the area is named by the text that leads into the steps.
void makeStepsScroll(QVBoxLayout* windowLayout, QGridLayout* steps, const QString& name)
{
    QWidget* window = windowLayout->parentWidget();
    const int at = windowLayout->indexOf(steps);
    windowLayout->removeItem(steps);
    steps->setParent(nullptr);
    auto* area = new StepsArea(window);
    area->setObjectName(QStringLiteral("steps_area"));
    auto* page = new QWidget(area);
    page->setObjectName(QStringLiteral("steps_page"));
    page->setLayout(steps);
    steps->setContentsMargins(0, 0, 0, 0);
    area->setWidget(page);
    area->setAccessibleName(name);
    windowLayout->insertWidget(at, area, 1);
}

} // namespace

CQuickStartDlgUI::CQuickStartDlgUI(QWidget* parent, QString profileFolder)
    : QDialog(parent), m_ui(std::make_unique<Ui::CQuickStartDlgUI>()),
      m_profileFolder(std::move(profileFolder))
{
    m_ui->setupUi(this);
    makeStepsScroll(m_ui->main_layout, m_ui->steps_layout, m_ui->intro_label->text());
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
