/*
 * Shows a modal message dialog whose icon depends on whether Cancel is offered, with confirm and
 * cancel wired to accept and reject. The static MessageBox records every title|message pair first;
 * if answers are queued by setNextAnswers, it returns the next one without showing a window,
 * otherwise 1 when accepted and 0 otherwise.
 */
#include "app/CMsgWnd.h"

#include "app/DialogParts.h"
#include "ui_CMsgWnd.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QStyle>

namespace ikm::app {

namespace {

// Test hooks: queued answers and the record of every message asked for.
QList<unsigned> s_nextAnswers;
QStringList s_shownMessages;

} // namespace

CMsgWnd::CMsgWnd(QWidget* parent, bool showCancel)
    : QDialog(parent), m_ui(std::make_unique<Ui::CMsgWnd>())
{
    m_ui->setupUi(this);

    makeHeading(m_ui->title_label, 1.15);

    // With a cancel button the dialog asks a question; without one it only informs.
    const QStyle::StandardPixmap iconKind =
        showCancel ? QStyle::SP_MessageBoxQuestion : QStyle::SP_MessageBoxInformation;
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_ui->icon_label->setPixmap(style()->standardIcon(iconKind, nullptr, this).pixmap(iconSize));

    QPushButton* confirm = nameConfirmCancel(m_ui->button_box, showCancel);
    confirm->setFocus();

    connect(m_ui->button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CMsgWnd::~CMsgWnd() = default;

void CMsgWnd::SetTitle(const QString& text)
{
    // An empty title keeps the form's own heading and window title.
    if (text.isEmpty()) {
        return;
    }
    m_ui->title_label->setText(text);
    setWindowTitle(text);
}

void CMsgWnd::SetMsg(const QString& text)
{
    if (!text.isEmpty()) {
        m_ui->msg_content_label->setText(text);
    }
}

unsigned CMsgWnd::MessageBox(QWidget* parent, const QString& title, const QString& message,
                             bool showCancel)
{
    s_shownMessages.append(title + QLatin1Char('|') + message);
    // Queued answers are used in order, one per call.
    if (!s_nextAnswers.isEmpty()) {
        return s_nextAnswers.takeFirst();
    }
    CMsgWnd wnd(parent, showCancel);
    wnd.SetTitle(title);
    wnd.SetMsg(message);
    // Sized after the texts are set so the dialog fits the message.
    wnd.adjustSize();
    return wnd.exec() == QDialog::Accepted ? 1U : 0U;
}

void CMsgWnd::setNextAnswers(const QList<unsigned>& answers)
{
    s_nextAnswers = answers;
}

QStringList CMsgWnd::shownMessages()
{
    return s_shownMessages;
}

void CMsgWnd::clearTestHooks()
{
    s_nextAnswers.clear();
    s_shownMessages.clear();
}

} // namespace ikm::app
