#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class CAboutDlgUI;
}

namespace ikm::app {

// The about window: version, licence, and the product's web addresses.
class CAboutDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlgUI(QWidget* parent);
    ~CAboutDlgUI() override;

private:
    std::unique_ptr<Ui::CAboutDlgUI> m_ui;
};

} // namespace ikm::app
