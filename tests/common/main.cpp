#include "support/LateRelease.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test program runs headless: fonts and images need a QGuiApplication,
// and the offscreen platform gives one without a display.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Caches (text outlines) go to a folder of the run's own, never the
    // user's, and every run starts cold.
    QTemporaryDir cacheHome;
    if (!cacheHome.isValid()) {
        return 1;
    }
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    ikm::support::waitForLateReleases();
    return status;
}
