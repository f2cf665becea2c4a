#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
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
    // The addresses the window offers; a button whose address is empty is
    // hidden.
    struct Links
    {
        QString homepage;
        QString supportMail;
        QString tutorials;
    };
    // The build's addresses (IKM_HOMEPAGE_URL, IKM_SUPPORT_MAIL, IKM_TUTORIALS_URL).
    static Links buildLinks();

    explicit CAboutDlgUI(QWidget* parent);
    CAboutDlgUI(QWidget* parent, Links links);
    ~CAboutDlgUI() override;

    // Tests: receives the addresses instead of the desktop; empty restores.
    static void setUrlOpenerForTests(std::function<void(const QUrl&)> opener);

private:
    void openUrl(const QUrl& url);

    std::unique_ptr<Ui::CAboutDlgUI> m_ui;
    Links m_links;
};

} // namespace ikm::app
