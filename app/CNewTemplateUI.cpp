/*
 * Shows a modal window that asks for a template or layer name and keeps the accepted, trimmed name
 * in a file-wide static, which GetInputedNewContent returns after NewWnd. The window's OK handler
 * and NewWnd's test-input path both call refusalFor, so typed and queued names pass the same
 * checks. A refused name puts its reason under the entry, raises an accessibility alert and keeps
 * the window open. Typing clears the reason. The reason's colour is recomputed whenever the
 * palette changes.
 */
#include "app/CNewTemplateUI.h"

#include "app/DialogParts.h"
#include "app/Ids.h"
#include "ui_CNewTemplateUI.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QEvent>
#include <QPushButton>

namespace ikm::app {

namespace {

// The last accepted name, kept for the whole run.
QString s_newContent;

// Test hooks: queued inputs and the reasons of refused ones.
QList<std::optional<QString>> s_nextInputs;
// Only NewWnd appends to this and only clearTestHooks empties it, so reasons pile up across calls.
QStringList s_refusals;

// A red that stays readable on the palette's window colour, light or dark.
QColor errorColor(const QPalette& palette)
{
    // A window lightness below 128 counts as dark and gets the light red; a lightness of 30 picks
    // (0xff, 0x8a, 0x80), a lightness of 240 the dark one.
    return palette.color(QPalette::Window).lightness() < 128 ? QColor(0xff, 0x8a, 0x80)
                                                             : QColor(0xb0, 0x00, 0x20);
}

} // namespace

CNewTemplateUI::CNewTemplateUI(QWidget* parent, const QString& title, const QString& contentLabel,
                               const QString& oldContent, QStringList takenNames, bool showCancel,
                               Validator validator)
    : QDialog(parent), m_ui(std::make_unique<Ui::CNewTemplateUI>()),
      m_takenNames(std::move(takenNames)), m_validator(std::move(validator))
{
    m_ui->setupUi(this);

    makeHeading(m_ui->title_label);
    colourErrorTip();

    if (!title.isEmpty()) {
        m_ui->title_label->setText(title);
        setWindowTitle(title);
    }
    if (!contentLabel.isEmpty()) {
        m_ui->content_label->setText(contentLabel);
    }
    // This runs after the label text may have been replaced, so the entry is announced with the
    // label's final text.
    m_ui->content_edit->setAccessibleName(m_ui->content_label->text());
    if (!oldContent.isEmpty()) {
        m_ui->content_edit->setText(oldContent);
        // The old name is selected so that typing replaces it.
        m_ui->content_edit->selectAll();
    }

    nameConfirmCancel(m_ui->button_box, showCancel);
    m_ui->content_edit->setFocus();

    connect(m_ui->button_box, &QDialogButtonBox::accepted, this, [this] {
        const QString reason = refusalFor(m_ui->content_edit->text());
        if (!reason.isEmpty()) {
            m_ui->error_tip_label->setText(reason);
            QAccessibleEvent event(m_ui->error_tip_label, QAccessible::Alert);
            QAccessible::updateAccessibility(&event);
            m_ui->content_edit->setFocus();
            return;
        }
        // The name is stored only on acceptance, so after a cancel GetInputedNewContent still
        // returns the previous accepted name.
        s_newContent = m_ui->content_edit->text().trimmed();
        accept();
    });
    connect(m_ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The reason stays only until the next edit. The old content is set before this connection, so
    // it does not clear anything.
    connect(m_ui->content_edit, &QLineEdit::textChanged, m_ui->error_tip_label, &QLabel::clear);
}

CNewTemplateUI::~CNewTemplateUI() = default;

// The desktop may switch between a light and a dark theme while the window is open.
void CNewTemplateUI::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        colourErrorTip();
    }
}

void CNewTemplateUI::colourErrorTip()
{
    QPalette tipPalette = palette();
    tipPalette.setColor(QPalette::WindowText, errorColor(tipPalette));
    m_ui->error_tip_label->setPalette(tipPalette);
}

unsigned CNewTemplateUI::NewWnd(QWidget* parent, const QString& title, const QString& contentLabel,
                                const QString& oldContent, const QStringList& takenNames,
                                bool showCancel, Validator validator)
{
    CNewTemplateUI wnd(parent, title, contentLabel, oldContent, takenNames, showCancel,
                       std::move(validator));
    // The window is built but never shown, so its taken names and validator still apply through
    // refusalFor.
    if (!s_nextInputs.isEmpty()) {
        const std::optional<QString> input = s_nextInputs.takeFirst();
        if (!input) {
            return 2;
        }
        const QString reason = wnd.refusalFor(*input);
        if (!reason.isEmpty()) {
            s_refusals.append(reason);
            return 2;
        }
        s_newContent = input->trimmed();
        return 1;
    }
    wnd.adjustSize();
    // Both a reject and closing the frame end exec with something other than Accepted, and give 2.
    return wnd.exec() == QDialog::Accepted ? 1U : 2U;
}

QString CNewTemplateUI::GetInputedNewContent()
{
    return s_newContent;
}

bool CNewTemplateUI::NameExist(const QString& name) const
{
    // The comparison is case-sensitive, so with "Layer" taken, "layer" is allowed.
    return m_takenNames.contains(name, Qt::CaseSensitive);
}

QString CNewTemplateUI::refusalFor(const QString& text) const
{
    const QString name = text.trimmed();
    if (name.isEmpty()) {
        return IDS("name is empty");
    }
    if (NameExist(name)) {
        return IDS("name already exists");
    }
    // The validator runs only on a non-empty, free name. Without a validator, that name is
    // accepted.
    return m_validator ? m_validator(name) : QString();
}

void CNewTemplateUI::setNextInputs(const QList<std::optional<QString>>& inputs)
{
    s_nextInputs = inputs;
}

QStringList CNewTemplateUI::refusals()
{
    return s_refusals;
}

void CNewTemplateUI::clearTestHooks()
{
    s_nextInputs.clear();
    s_refusals.clear();
}

} // namespace ikm::app
