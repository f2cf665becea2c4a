#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class CQuickStartDlgUI;
}

namespace ikm::app {

// The quick-start window. Its "dontshow_Option" box stores OpenQuickStartDlg
// in preference.xml at once (1 = do not offer at start).
class CQuickStartDlgUI : public QDialog
{
    Q_OBJECT
public:
    CQuickStartDlgUI(QWidget* parent, QString profileFolder);
    ~CQuickStartDlgUI() override;

private:
    void storeDontShow(bool dontShow);

    std::unique_ptr<Ui::CQuickStartDlgUI> m_ui;
    QString m_profileFolder;
};

} // namespace ikm::app
