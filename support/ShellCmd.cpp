#include "support/ShellCmd.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <signal.h>
#endif

namespace ikm::support {

namespace {

// A detached program is not our child, so it can only be watched by id.
bool processAlive(qint64 pid)
{
#ifdef Q_OS_UNIX
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        return false;
    }
#ifdef Q_OS_LINUX
    // An ended program whose new parent does not reap it stays a zombie
    // ("Z" after the command name in /proc/PID/stat); it has ended all the same.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z') {
            return false;
        }
    }
#endif
    return true;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

} // namespace

bool DoShellCmd2(const QString& program, const QStringList& arguments, bool wait, bool& timedOut,
                 int timeoutMs)
{
    timedOut = false;
    qint64 pid = 0;
    if (!QProcess::startDetached(program, arguments, QString(), &pid)) {
        return false;
    }
    if (!wait || pid <= 0) {
        return true;
    }
    QElapsedTimer clock;
    clock.start();
    while (processAlive(pid)) {
        if (timeoutMs > 0 && clock.elapsed() >= timeoutMs) {
            timedOut = true;
            break;
        }
        QThread::msleep(20);
    }
    return true;
}

bool DoShellCmd(const QString& program, const QStringList& arguments, bool wait, int timeoutMs)
{
    bool timedOut = false;
    DoShellCmd2(program, arguments, wait, timedOut, timeoutMs);
    return wait && timeoutMs > 0 && timedOut;
}

} // namespace ikm::support
