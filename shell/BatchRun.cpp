#include "shell/BatchRun.h"

#include "config/Preferences.h"
#include "shell/SourceList.h"

#include <QFileInfo>

namespace ikm::shell {

BatchRun::BatchRun(SourceList& list, BatchRunSettings settings)
    : m_list(list), m_settings(std::move(settings))
{
}

BatchRun::~BatchRun()
{
    m_abort = true;
    m_stop = true;
    waitForEnd();
}

bool BatchRun::OnProcessWatermark()
{
    if (m_running.exchange(true)) {
        return false;
    }
    waitForEnd(); // the previous worker has finished its run but may not have returned
    // A stop pressed as the previous run ended was meant for that run; it
    // must not swallow this one before its first file.
    m_stop = false;

    m_list.ResetStatusLabelReadyImg();
    m_list.setRunActive(true);
    m_list.SetStopBtnState(true);
    m_list.SetRemoveBtnState(false);
    m_list.SetPreviewBtnState(false);
    m_list.SetProcessingBtnState(false);
    std::lock_guard lock(m_mutex);
    m_worker = std::thread([this] { ProcessWatermark(); });
    return true;
}

int BatchRun::OnCoolButtonBarMsg(int code)
{
    if (code == kToolbarStartRun) {
        OnProcessWatermark();
    } else if (code == kToolbarStopRun) {
        requestStop();
    }
    return 0;
}

void BatchRun::requestStop()
{
    m_stop = true;
}

void BatchRun::waitForEnd()
{
    std::thread worker;
    {
        std::lock_guard lock(m_mutex);
        worker = std::move(m_worker);
    }
    if (!worker.joinable()) {
        return;
    }
    // Called from the worker itself (a finished function that starts the
    // next run): it is about to return, so let it go.
    if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
        return;
    }
    worker.join();
}

void BatchRun::setRevealFunction(std::function<void(const QString&)> reveal)
{
    m_reveal = std::move(reveal);
}

void BatchRun::setFinishedFunction(std::function<void()> finished)
{
    m_finished = std::move(finished);
}

void BatchRun::setFileReportFunction(
    std::function<void(quint32 tag, const engine::FileReport& report)> fileReport)
{
    m_fileReport = std::move(fileReport);
}

void BatchRun::setFileFunction(engine::FileFunction watermark)
{
    m_watermark = std::move(watermark);
}

void BatchRun::setSettings(BatchRunSettings settings)
{
    m_settings = std::move(settings);
}

QString BatchRun::lastOutputPath() const
{
    std::lock_guard lock(m_mutex);
    return m_lastOutput;
}

void BatchRun::ProcessWatermark()
{
    config::Preferences prefs;
    config::GetConfFromXml(m_settings.profileFolder, prefs);
    engine::prepareBatch(m_settings.defaults);

    m_list.SelectFileListItem(-1);
    for (;;) {
        const QString path = m_list.GetNextFilePathName();
        if (path.isEmpty()) {
            break;
        }
        if (m_stop.exchange(false)) {
            break;
        }
        m_list.StartStatusDoingTimer();
        const quint32 tag = m_list.processingTag();

        const QString templateName =
            m_settings.templateName ? m_settings.templateName() : QString();
        // One file at a time leaves a core for measuring the source ahead.
        config::JobContext ctx = engine::makeJobContext(m_settings.defaults, prefs, templateName,
                                                        &m_abort, /*measureAhead=*/true);
        const engine::FileReport report = engine::processOneFile(path, ctx, m_watermark);
        if (report.ok) {
            std::lock_guard lock(m_mutex);
            m_lastOutput = report.output;
        }
        if (m_fileReport) {
            m_fileReport(tag, report);
        }
        // A call that claimed success without an output is a failure too.
        m_list.StopStatusDoingTimer(report.ok ? 0 : (report.result != 0 ? report.result : -1));
    }

    const QString last = lastOutputPath();
    if (m_reveal && !last.isEmpty() && QFileInfo(last).isFile()) {
        m_reveal(last);
    }

    m_list.SetStopBtnState(false);
    m_list.setRunActive(false);
    m_list.UpdateUIOnFilelist();
    m_running = false;
    if (m_finished) {
        m_finished();
    }
}

} // namespace ikm::shell
