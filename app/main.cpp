/*
 * Sets up the application, starts it with the arguments after the program name, shows the main
 * window and runs the event loop; a failed start prints its reason and exits with 1.
 */
#include "app/AppStartup.h"
#include "app/CMainDlgUI.h"
#include "support/LateRelease.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    int code = 0;
    {
        QApplication app(argc, argv);
        ikm::app::AppStartup::setUpApplication(app);
        ikm::app::AppStartup startup;
        const ikm::Result<> started = startup.start(QApplication::arguments().mid(1));
        if (!started) {
            std::fprintf(stderr, "inkmark: %s\n", qUtf8Printable(started.reason()));
            return 1;
        }
        startup.mainWindow()->show();
        code = QApplication::exec();
        startup.finish();
    }
    // Runs after the block closes, so the application and startup objects are already destroyed.
    ikm::support::waitForLateReleases();
    return code;
}
