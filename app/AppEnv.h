#pragma once

#include <QString>

namespace ikm::app {

// What every window needs to know about the running program. Filled once at
// start-up; windows take it by reference and never change it.
struct AppEnv
{
    QString profileFolder;  // log, preference.xml, config.ini
    QString templateFolder; // "<profile>/templates"
    QString programFolder;  // base.pdf, locales/, menus/, optional tools
    double imageScaleFactor = 1.0; // raster pixels per PDF point of previews
    double dpiY = 96.0;            // the screen's logical vertical DPI
};

} // namespace ikm::app
