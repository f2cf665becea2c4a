#include "cli/Commands.h"
#include "cli/Options.h"
#include "support/LateRelease.h"

#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

#include <unistd.h>

// Sanitizer builds tear everything down so the leak checker sees it all.
#if defined(__SANITIZE_ADDRESS__)
#define IKM_FULL_TEARDOWN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IKM_FULL_TEARDOWN 1
#endif
#endif

namespace {

// The offscreen platform warns on every start when XDG_RUNTIME_DIR is unset
// (ssh sessions, containers, CI). It says nothing about our work, and the
// private temporary folder falls back on its own; keep standard error for
// what matters to the user.
void quietMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) {
        return;
    }
    std::fputs(qUtf8Printable(qFormatLogMessage(type, context, text)), stderr);
    std::fputc('\n', stderr);
}

} // namespace

int main(int argc, char** argv)
{
    // Text layout needs a QGuiApplication, and a headless tool must not need
    // a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qInstallMessageHandler(quietMessageHandler);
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
    const int status = ikm::cli::runCommand(options.value(), out, err);
    out.flush();
    err.flush();
#ifndef IKM_FULL_TEARDOWN
    // Everything the user keeps is written, closed and reported by now; what
    // remains is freeing memory and unloading libraries, which on a large
    // document takes longer than a small one's whole run.
    std::fflush(nullptr);
    ::_exit(status);
#endif
    // Documents still being freed use the libraries' static objects, which
    // go once main returns.
    ikm::support::waitForLateReleases();
    return status;
}
