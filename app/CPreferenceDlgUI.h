#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class CPreferenceDlgUI;
}

namespace ikm::app {

// The preferences window: output folder and name rules, page selection.
// Saves preference.xml when the user confirms.
class CPreferenceDlgUI : public QDialog
{
    Q_OBJECT
public:
    CPreferenceDlgUI(QWidget* parent, QString profileFolder);
    ~CPreferenceDlgUI() override;

private:
    std::unique_ptr<Ui::CPreferenceDlgUI> m_ui;
    QString m_profileFolder;
};

} // namespace ikm::app
