#include "cli/Commands.h"
#include "cli/Options.h"

#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    // Text layout needs a QGuiApplication, and a headless tool must not need
    // a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("inkmark-cli"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList arguments = QGuiApplication::arguments();
    arguments.removeFirst();
    const ikm::Result<ikm::cli::Options> options = ikm::cli::parseOptions(arguments);
    if (!options) {
        err << "inkmark-cli: " << options.reason() << '\n'
            << "usage: inkmark-cli --help for the synopsis\n";
        return ikm::cli::kExitError;
    }
    return ikm::cli::runCommand(options.value(), out, err);
}
