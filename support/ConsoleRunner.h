#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QProcess;

namespace ikm::support {

// How a console run ended.
enum class RunStatus {
    NotStarted, // Open was not called or failed
    Finished,   // the child exited on its own (see exitCode)
    Crashed,    // the child died from a signal
    TimedOut,   // the time limit elapsed and the child was killed
    Stopped,    // the stop flag was set and the child was killed
};

// Runs one external tool as a child process with an argument list (no
// shell, so paths need no quoting). Standard output and standard error are
// merged and drained every 100 ms, so the child never blocks on a full pipe.
// Works on any thread without an event loop; an object serves one run and
// must be used on the thread that created it.
class CRedirector
{
public:
    CRedirector();
    virtual ~CRedirector();
    CRedirector(const CRedirector&) = delete;
    CRedirector& operator=(const CRedirector&) = delete;

    // Starts the child; false (with a message to WriteStdError) when it
    // cannot be started. `input` is all the child reads on its standard
    // input (a secret stays off its command line); end-of-file follows.
    bool Open(const QString& program, const QStringList& arguments,
              const QByteArray& input = {});

    // Waits for the child's end while draining its output. A negative
    // timeoutMs waits without limit. `stop` is only read, never reset: once
    // it is set the child is killed. Returns how the run ended.
    RunStatus WaitForConsoleTerminate(int timeoutMs, const std::atomic<bool>* stop = nullptr);

    // Kills a child that still runs and releases it; called by the destructor.
    virtual void Close();

    int exitCode() const { return m_exitCode; }
    RunStatus status() const { return m_status; }

protected:
    // Receive what the child writes (raw bytes) and the runner's own error
    // messages. The defaults keep the last outputCap() bytes of both.
    virtual void WriteStdOut(const QByteArray& data);
    virtual void WriteStdError(const QString& text);

public:
    // The kept tail of the child's output and the runner's messages.
    const QByteArray& output() const { return m_output; }
    static constexpr qsizetype outputCap() { return 64 * 1024; }

private:
    void drain();
    void finish(RunStatus status);

    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    RunStatus m_status = RunStatus::NotStarted;
    int m_exitCode = -1;
};

// The runner used where the tool's output does not matter: discards it.
class CMyRedir : public CRedirector
{
protected:
    void WriteStdOut(const QByteArray&) override {}
    void WriteStdError(const QString&) override {}
};

// Result of runConsole.
struct ConsoleResult
{
    RunStatus status = RunStatus::NotStarted;
    int exitCode = -1;
    QByteArray output; // the tail of stdout+stderr, at most CRedirector::outputCap()
};

// Open + WaitForConsoleTerminate + Close in one call.
ConsoleResult runConsole(const QString& program, const QStringList& arguments, int timeoutMs = -1,
                         const std::atomic<bool>* stop = nullptr);

} // namespace ikm::support
