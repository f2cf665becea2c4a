#pragma once

#include "app/AppEnv.h"
#include "config/Startup.h"
#include "support/Result.h"

#include <QStringList>

#include <memory>

class QApplication;

namespace ikm::app {

class CMainDlgUI;

// Starting and ending the desktop program around its main window, apart
// from main() so that tests run the same steps.
class AppStartup
{
public:
    AppStartup();
    ~AppStartup();
    AppStartup(const AppStartup&) = delete;
    AppStartup& operator=(const AppStartup&) = delete;

    // Names, desktop file name and icon of the application object.
    static void setUpApplication(QApplication& app);

    // With the application object in place: the profile (log, language,
    // default settings and templates), translations, the image scale factor,
    // the main window with its template list and `files` listed, the
    // quick-start offer a second later, the title, the update check at start.
    // The window is not shown. Fails when the profile cannot be opened.
    Result<> start(const QStringList& files, const QString& profileOverride = QString());
    // Remembers the selected template, ends a run still going, removes the
    // temporary folders, saves the language and logs "exit inst". Once.
    void finish();

    CMainDlgUI* mainWindow() const { return m_window.get(); }
    const AppEnv& env() const { return m_env; }

private:
    config::ProfileSession m_session;
    AppEnv m_env;
    std::unique_ptr<CMainDlgUI> m_window;
    bool m_finished = false;
};

} // namespace ikm::app
