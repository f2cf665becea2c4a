#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class CNewTemplateUI;
}

namespace ikm::app {

// The name-input window for new and renamed templates and layers.
class CNewTemplateUI : public QDialog
{
    Q_OBJECT
public:
    // Returns an empty text when the trimmed name is acceptable, else the
    // (translated) reason shown under the entry.
    using Validator = std::function<QString(const QString& trimmedName)>;

    CNewTemplateUI(QWidget* parent, const QString& title, const QString& contentLabel,
                   const QString& oldContent, QStringList takenNames, bool showCancel,
                   Validator validator = {});
    ~CNewTemplateUI() override;

    // Modal: 1 when a name was accepted (then GetInputedNewContent() holds
    // it), 2 when cancelled or closed. Refuses empty names ("name is empty")
    // and taken ones, compared exactly ("name already exists"), then asks
    // the validator; a refusal keeps the window open with the reason.
    static unsigned NewWnd(QWidget* parent, const QString& title, const QString& contentLabel,
                           const QString& oldContent, const QStringList& takenNames,
                           bool showCancel, Validator validator = {});
    static QString GetInputedNewContent();
    bool NameExist(const QString& name) const;

    // Tests: while inputs are queued, NewWnd shows nothing and behaves as if
    // the user typed the next one and confirmed (std::nullopt: cancelled).
    // A refused input ends the call with 2; its reason is recorded.
    static void setNextInputs(const QList<std::optional<QString>>& inputs);
    static QStringList refusals();
    static void clearTestHooks();

    // The reason a typed text is refused; empty when accepted. Public so the
    // test hook and the window apply the same rule.
    QString refusalFor(const QString& text) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void colourErrorTip();

    std::unique_ptr<Ui::CNewTemplateUI> m_ui;
    QStringList m_takenNames;
    Validator m_validator;
};

} // namespace ikm::app
