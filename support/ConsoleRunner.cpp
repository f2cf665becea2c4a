/*
 * Implements CRedirector's run of one child process. Open starts a QProcess with stdout and stderr
 * merged, writes the optional input and closes stdin. WaitForConsoleTerminate then waits in slices
 * of at most 100 ms, draining output after each slice, until the child ends, the time limit passes
 * or the stop flag is set. finish and Close kill a child that is still running and wait up to 5 s
 * for it. Output reaches the virtual WriteStdOut, whose default keeps a capped tail. runConsole
 * chains these steps for callers that need only the result.
 */
#include "support/ConsoleRunner.h"

#include <QElapsedTimer>
#include <QProcess>

namespace ikm::support {

namespace {

constexpr int kWaitStepMs = 100;
constexpr int kKillWaitMs = 5000;

// Keeps only the newest `cap` bytes. Data of `cap` bytes or more replaces the buffer with its own
// tail; otherwise the oldest bytes are dropped, e.g. with cap 10, a buffer of 8 plus 5 new bytes
// makes 13, and the first 3 are removed.
void appendCapped(QByteArray& buffer, const QByteArray& data, qsizetype cap)
{
    if (data.size() >= cap) {
        buffer = data.right(cap);
        return;
    }
    buffer.append(data);
    if (buffer.size() > cap) {
        buffer.remove(0, buffer.size() - cap);
    }
}

} // namespace

CRedirector::CRedirector() = default;

CRedirector::~CRedirector()
{
    // Close is virtual, but a derived part is already gone here; the base
    // version is the one that must run.
    CRedirector::Close();
}

bool CRedirector::Open(const QString& program, const QStringList& arguments,
                       const QByteArray& input)
{
    // Any earlier child is killed and the results are reset, so status and exitCode always
    // describe the latest run.
    Close();
    m_status = RunStatus::NotStarted;
    m_exitCode = -1;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(program, arguments);
    // On failure the status stays NotStarted and the exit code stays -1.
    if (!m_process->waitForStarted()) {
        WriteStdError(
            QStringLiteral("Redirect console error: %1\r\n").arg(m_process->errorString()));
        m_process.reset();
        return false;
    }
    // End-of-file after the input keeps a tool that reads its stdin from
    // waiting forever.
    if (!input.isEmpty()) {
        m_process->write(input);
    }
    m_process->closeWriteChannel();
    return true;
}

RunStatus CRedirector::WaitForConsoleTerminate(int timeoutMs, const std::atomic<bool>* stop)
{
    if (!m_process) {
        return m_status;
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (stop && stop->load()) {
            finish(RunStatus::Stopped);
            break;
        }
        if (timeoutMs >= 0 && clock.elapsed() >= timeoutMs) {
            finish(RunStatus::TimedOut);
            break;
        }
        // The wait is at most 100 ms and never goes past the deadline. The 1 ms floor keeps the
        // wait from being zero, e.g. a 250 ms limit with 180 ms elapsed gives a 70 ms step.
        int step = kWaitStepMs;
        if (timeoutMs >= 0) {
            step = int(std::min<qint64>(step, std::max<qint64>(1, timeoutMs - clock.elapsed())));
        }
        const bool ended = m_process->waitForFinished(step);
        drain();
        // The state check also catches a child that ended while waitForFinished returned false.
        if (ended || m_process->state() == QProcess::NotRunning) {
            m_exitCode = m_process->exitCode();
            m_status = m_process->exitStatus() == QProcess::NormalExit ? RunStatus::Finished
                                                                       : RunStatus::Crashed;
            m_process.reset();
            break;
        }
    }
    return m_status;
}

void CRedirector::finish(RunStatus status)
{
    // Whatever the killed child wrote is still drained. Exit code -1 records that the child
    // produced no real exit code.
    m_process->kill();
    m_process->waitForFinished(kKillWaitMs);
    drain();
    m_status = status;
    m_exitCode = -1;
    m_process.reset();
}

void CRedirector::Close()
{
    if (!m_process) {
        return;
    }
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(kKillWaitMs);
    }
    m_process.reset();
}

void CRedirector::drain()
{
    const QByteArray data = m_process->readAll();
    if (!data.isEmpty()) {
        WriteStdOut(data);
    }
}

void CRedirector::WriteStdOut(const QByteArray& data)
{
    appendCapped(m_output, data, outputCap());
}

void CRedirector::WriteStdError(const QString& text)
{
    appendCapped(m_output, text.toUtf8(), outputCap());
}

ConsoleResult runConsole(const QString& program, const QStringList& arguments, int timeoutMs,
                         const std::atomic<bool>* stop)
{
    CRedirector runner;
    ConsoleResult result;
    if (runner.Open(program, arguments)) {
        runner.WaitForConsoleTerminate(timeoutMs, stop);
    }
    result.status = runner.status();
    result.exitCode = runner.exitCode();
    result.output = runner.output();
    return result;
}

} // namespace ikm::support
