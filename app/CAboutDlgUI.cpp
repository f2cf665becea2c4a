/*
 * Shows the about window: title, program icon, version, licence line and three buttons for the
 * homepage, a mail to support and the tutorials page. The addresses come from build macros through
 * `buildLinks` or are passed in. A button whose address is empty is hidden. Clicks go through
 * `openUrl`, which hands the address to a test hook when one is set and to the desktop otherwise.
 */
#include "app/CAboutDlgUI.h"

#include "app/DialogParts.h"
#include "app/Ids.h"
#include "ui_CAboutDlgUI.h"

#include <QDesktopServices>
#include <QIcon>
#include <QPushButton>

namespace ikm::app {

namespace {

// Shared by every about window. An empty function sends `openUrl` back to `QDesktopServices`.
std::function<void(const QUrl&)> s_urlOpener;

// The program icon from the icon theme when installed, else our own.
QIcon programIcon()
{
    return QIcon::fromTheme(QStringLiteral("inkmark"),
                            QIcon(QStringLiteral(":/resources/icons/inkmark.svg")));
}

} // namespace

CAboutDlgUI::Links CAboutDlgUI::buildLinks()
{
    return Links{QStringLiteral(IKM_HOMEPAGE_URL), QStringLiteral(IKM_SUPPORT_MAIL),
                 QStringLiteral(IKM_TUTORIALS_URL)};
}

CAboutDlgUI::CAboutDlgUI(QWidget* parent) : CAboutDlgUI(parent, buildLinks()) {}

CAboutDlgUI::CAboutDlgUI(QWidget* parent, Links links)
    : QDialog(parent), m_ui(std::make_unique<Ui::CAboutDlgUI>()), m_links(std::move(links))
{
    m_ui->setupUi(this);
    const QString title = IDS("About") + QLatin1Char(' ') + IDS("Inkmark");
    setWindowTitle(title);
    setWindowIcon(programIcon());
    // The icon is four text lines tall, so it scales with the font; a 16-pixel line height gives a
    // 64 by 64 pixmap.
    const int iconSize = fontMetrics().height() * 4;
    m_ui->icon_label->setPixmap(programIcon().pixmap(iconSize, iconSize));
    m_ui->icon_label->setAccessibleName(IDS("Inkmark"));

    m_ui->title_label->setText(title);
    makeHeading(m_ui->title_label, 1.4);
    m_ui->version_label->setText(IDS("Inkmark") + QStringLiteral(" v") +
                                 QStringLiteral(IKM_VERSION));
    m_ui->licence_label->setText(
        IDS("Released under the %1.").arg(QStringLiteral("Apache License 2.0")));

    // Each row pairs a button with its bare address, used for visibility and tooltip, and with the
    // URL it opens. Only the mail row adds the mailto: scheme, so its tooltip shows the plain
    // address.
    const struct
    {
        QPushButton* button;
        QString address;
        QUrl url;
    } buttons[] = {
        {m_ui->website_btn, m_links.homepage, QUrl(m_links.homepage)},
        {m_ui->mailto_btn, m_links.supportMail,
         QUrl(QStringLiteral("mailto:") + m_links.supportMail)},
        {m_ui->moretutorial_btn, m_links.tutorials, QUrl(m_links.tutorials)},
    };
    for (const auto& link : buttons) {
        link.button->setVisible(!link.address.isEmpty());
        link.button->setToolTip(link.address);
        // The URL is built once and captured by value; later clicks reuse it.
        connect(link.button, &QPushButton::clicked, this, [this, url = link.url] { openUrl(url); });
    }

    // Close is made the default and focused button, so Enter closes the window. Its rejected
    // signal maps to reject.
    QPushButton* close = m_ui->button_box->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("close_btn"));
    close->setDefault(true);
    close->setFocus();
    connect(m_ui->button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CAboutDlgUI::~CAboutDlgUI() = default;

void CAboutDlgUI::setUrlOpenerForTests(std::function<void(const QUrl&)> opener)
{
    s_urlOpener = std::move(opener);
}

void CAboutDlgUI::openUrl(const QUrl& url)
{
    if (s_urlOpener) {
        s_urlOpener(url);
        return;
    }
    // As the desktop's own "open": a failure shows nothing.
    QDesktopServices::openUrl(url);
}

} // namespace ikm::app
