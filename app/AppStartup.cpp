/*
 * Starts and ends the desktop program around its main window. `start` opens the profile session
 * first, because the translators and the `AppEnv` fields depend on it. Those fields are the
 * profile and template folders, the program folder and the screen DPI, and the image scale factor
 * is then computed from the last two. Only after that is the window built and given its templates,
 * the files and the delayed quick-start offer. `finish` runs once, from the destructor if not
 * called before, and only when the session started. It stores the selected template before
 * destroying the window, then removes the temporary folders and closes the session.
 */
#include "app/AppStartup.h"

#include "app/CLangsTranslator.h"
#include "app/CMainDlgUI.h"
#include "config/Preferences.h"
#include "engine/Previews.h"
#include "support/Langs.h"
#include "support/Log.h"
#include "support/Paths.h"

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>

namespace ikm::app {

namespace {

// The quick-start window is offered this long after the main window.
constexpr int kQuickStartDelayMs = 1000;

double screenDpiY()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the DPI falls back to 96, the same default `AppEnv` holds.
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

} // namespace

AppStartup::AppStartup() = default;

AppStartup::~AppStartup()
{
    // `finish` guards itself, so after an explicit earlier call this one does nothing.
    finish();
}

void AppStartup::setUpApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("Inkmark"));
    QApplication::setApplicationDisplayName(QStringLiteral("Inkmark"));
    QApplication::setOrganizationName(QStringLiteral("Inkmark"));
    QGuiApplication::setDesktopFileName(QStringLiteral("inkmark"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/icons/inkmark.svg")));
    Q_UNUSED(app);
}

Result<> AppStartup::start(const QStringList& files, const QString& profileOverride)
{
    // On failure nothing else is set up and `m_window` stays null. `finish` then returns at once
    // because the session never started.
    Result<> opened = m_session.start(profileOverride);
    if (!opened) {
        return opened;
    }
    installTranslators(*QCoreApplication::instance());

    m_env.profileFolder = m_session.profileFolder();
    m_env.templateFolder = m_session.templateFolder();
    m_env.programFolder = support::GetExePath();
    m_env.dpiY = screenDpiY();
    engine::ScaleFactorSources sources;
    sources.programFolder = m_env.programFolder;
    sources.screenDpiY = m_env.dpiY;
    m_env.imageScaleFactor = engine::initImageScaleFactor(sources);

    m_window = std::make_unique<CMainDlgUI>(m_env);
    m_window->LoadTemplates();
    // The offer is made only when the stored setting reads 0. The timer uses the window as its
    // context, so it does not fire once the window is destroyed.
    if (config::readOpenQuickStartDlg(m_env.profileFolder) == 0) {
        QTimer::singleShot(kQuickStartDelayMs, m_window.get(), &CMainDlgUI::OpenQuickStartDlg);
    }
    m_window->ResetWindowTitle();
    if (!files.isEmpty()) {
        m_window->addSourcePaths(files);
    }
    m_window->CheckUpdate(false);
    return {};
}

void AppStartup::finish()
{
    if (m_finished || !m_session.started()) {
        return;
    }
    m_finished = true;
    if (m_window) {
        // The index must be read here, before the window is destroyed on the next line.
        config::storeTemplateIndexAtShutdown(m_env.profileFolder, m_window->GetSelectedTempIndex());
        m_window.reset(); // a run still going is ended here
    }
    support::DeleteOrigPDFtoPngFolder();
    config::ShutdownOptions options;
    options.saveLanguage = true;
    options.removePreviewFolder = true;
    m_session.finish(options);
}

} // namespace ikm::app
