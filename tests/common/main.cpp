#include "support/LateRelease.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

// Every test program runs headless: fonts and images need a QGuiApplication,
// and the offscreen platform gives one without a display.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    ikm::support::waitForLateReleases();
    return status;
}
