#pragma once

#include "engine/BatchJobs.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace ikm::shell {

class SourceList;

// Message and codes of the toolbar commands sent to the run's owner.
inline constexpr int kToolbarCommandMessage = 5032;
inline constexpr int kToolbarStartRun = 13;
inline constexpr int kToolbarStopRun = 14;

struct BatchRunSettings
{
    QString profileFolder; // where preference.xml is read, once per run
    // The selected template, asked before each file so that a change during
    // the run applies to the files that follow. Called on the worker thread.
    std::function<QString()> templateName;
    engine::JobDefaults defaults;
};

// The batch run of the source list: walks the list top to bottom through its
// selection on a worker thread, one file at a time, setting row statuses and
// writing the log lines "process %s" and "end ok." / "end err. %d". A stop
// request takes effect before the next file. At the end the last output
// (also one from an earlier run) is handed to the reveal function.
class BatchRun
{
public:
    BatchRun(SourceList& list, BatchRunSettings settings);
    // Ends a running run: its external tool is ended and the worker joined.
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    // Starts a run; false when one is already running.
    bool OnProcessWatermark();
    // kToolbarStartRun starts a run, kToolbarStopRun requests a stop, other
    // codes do nothing. Returns 0.
    int OnCoolButtonBarMsg(int code);
    // Consumed by the first check between files of this run.
    void requestStop();

    bool isRunning() const { return m_running.load(); }
    // Blocks until the current run (if any) has ended.
    void waitForEnd();

    // Receives the output to show in the file manager; on the worker thread.
    void setRevealFunction(std::function<void(const QString& path)> reveal);
    // Called on the worker thread when a run has ended and the toolbar is back.
    void setFinishedFunction(std::function<void()> finished);
    // Receives what became of each file (its reason when it failed), on the
    // worker thread, after "end ok." / "end err. %d" and before the row shows
    // its result. `tag` is the row's SrcFileInfo tag.
    void setFileReportFunction(
        std::function<void(quint32 tag, const engine::FileReport& report)> fileReport);
    // Replaces DoPDFWatermark (tests).
    void setFileFunction(engine::FileFunction watermark);
    // Must not be called while running.
    void setSettings(BatchRunSettings settings);

    // The last output written by any run; empty before the first.
    QString lastOutputPath() const;

private:
    void ProcessWatermark();

    SourceList& m_list;
    BatchRunSettings m_settings;
    engine::FileFunction m_watermark;
    std::function<void(const QString&)> m_reveal;
    std::function<void()> m_finished;
    std::function<void(quint32, const engine::FileReport&)> m_fileReport;

    std::atomic<bool> m_stop{false};  // the user's stop, consumed between files
    std::atomic<bool> m_abort{false}; // shutting down: ends a running tool too
    std::atomic<bool> m_running{false};
    mutable std::mutex m_mutex; // guards m_lastOutput and m_worker
    QString m_lastOutput;
    std::thread m_worker;
};

} // namespace ikm::shell
