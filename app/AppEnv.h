#pragma once

#include <QString>

namespace ikm::app {

// What every window needs to know about the running program. Filled once at
// start-up; windows take it by reference and never change it.
struct AppEnv
{
    QString profileFolder;  // log, preference.xml, config.ini
    QString templateFolder; // "<profile>/templates"
    QString programFolder;  // optional tools beside the program (feedback, gnu2/)
    QString dataFolder;     // base.pdf, locales/, menus/: beside the program or share/inkmark
    double imageScaleFactor = 1.0; // raster pixels per PDF point of previews
    double dpiY = 96.0;            // the screen's logical vertical DPI
};

} // namespace ikm::app
