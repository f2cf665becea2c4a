#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

namespace Ui {
class CMsgWnd;
}

namespace ikm::app {

// The message window every part uses in place of the system message box.
class CMsgWnd : public QDialog
{
    Q_OBJECT
public:
    CMsgWnd(QWidget* parent, bool showCancel);
    ~CMsgWnd() override;

    // Empty texts leave the window's own.
    void SetTitle(const QString& text);
    void SetMsg(const QString& text);

    // Shows the message modally: 1 when confirmed, 0 when cancelled or closed.
    // Texts are shown as given (translate them first).
    static unsigned MessageBox(QWidget* parent, const QString& title, const QString& message,
                               bool showCancel);

    // Tests: while answers are queued, MessageBox shows nothing and returns
    // the next one; every call is recorded as "title|message".
    static void setNextAnswers(const QList<unsigned>& answers);
    static QStringList shownMessages();
    static void clearTestHooks();

private:
    std::unique_ptr<Ui::CMsgWnd> m_ui;
};

} // namespace ikm::app
