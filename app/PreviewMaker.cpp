#include "app/PreviewMaker.h"

#include "engine/Previews.h"
#include "support/LateRelease.h"
#include "support/Log.h"
#include "support/Paths.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace ikm::app {

namespace {

struct Request
{
    quint64 id = 0;
    QString sourcePdf;
    QString pageImagePath;
};

// Held while a preview is drawn or the preview folder is cleared.
std::mutex& previewFilesMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

struct PreviewMaker::State
{
    PreviewSettings settings;
    Deliver deliver;

    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Request> pending;
    bool quit = false;
    // The running preview's stop flag; a new one for every preview, as the
    // rasteriser never resets it.
    std::shared_ptr<std::atomic<bool>> stopRunning;
    std::thread thread;

    void run();
    PreviewResult make(const Request& request, const std::atomic<bool>& stop);
};

void PreviewMaker::State::run()
{
    if (settings.clearPreviewFolderFirst) {
        // Even when no preview is ever asked for: the window has already
        // taken the template as the one the cache holds.
        std::lock_guard files(previewFilesMutex());
        support::DeleteTmpPreviewFolder();
    }
    for (;;) {
        Request request;
        std::shared_ptr<std::atomic<bool>> stop;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return quit || pending.has_value(); });
            if (quit) {
                return;
            }
            request = std::move(*pending);
            pending.reset();
            stop = std::make_shared<std::atomic<bool>>(false);
            stopRunning = stop;
        }
        PreviewResult result = make(request, *stop);
        std::lock_guard lock(mutex);
        stopRunning.reset();
        // A newer request, a cancel or the end of the window: nobody wants it.
        if (quit || pending || *stop) {
            continue;
        }
        deliver(std::move(result));
    }
}

PreviewResult PreviewMaker::State::make(const Request& request, const std::atomic<bool>& stop)
{
    std::lock_guard files(previewFilesMutex());
    PreviewResult result;
    result.requestId = request.id;
    if (stop) {
        return result;
    }
    config::JobContext ctx;
    ctx.templateFolder = settings.templateFolder;
    ctx.templateName = settings.templateName;
    ctx.imageScaleFactor = settings.imageScaleFactor;
    ctx.dpiY = settings.dpiY;
    ctx.stopRequested = &stop;
    const engine::PreviewImage preview = engine::CreateWatermarkedFile4Preview(
        ctx, settings.profileFolder, request.sourcePdf, request.pageImagePath, QString(),
        settings.programFolder);
    result.previewPath = preview.path;
    result.result = preview.result;
    if (preview.ok() && !stop) {
        // Decoded here: a page image is large enough to stall the window.
        result.image.load(preview.path);
    }
    if (result.image.isNull() && !stop) {
        support::LogToFile(
            support::kLogError, "preview of %s failed: %s", qUtf8Printable(request.sourcePdf),
            qUtf8Printable(ctx.reason.isEmpty() ? QStringLiteral("no image") : ctx.reason));
    }
    return result;
}

PreviewMaker::PreviewMaker(PreviewSettings settings, Deliver deliver)
    : m_state(std::make_shared<State>())
{
    m_state->settings = std::move(settings);
    m_state->deliver = std::move(deliver);
    // The thread shares the state, so it may outlive this object.
    try {
        m_state->thread = std::thread([state = m_state] { state->run(); });
    } catch (const std::system_error& error) {
        support::LogToFile(support::kLogError, "cannot start the preview thread: %s", error.what());
    }
}

PreviewMaker::~PreviewMaker()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->quit = true;
        m_state->pending.reset();
        if (m_state->stopRunning) {
            *m_state->stopRunning = true;
        }
    }
    m_state->wake.notify_all();
    if (m_state->thread.joinable()) {
        // Joined on the helper thread: a drawing under way is not
        // interruptible, and the window must not wait for it.
        support::releaseLater([state = m_state] { state->thread.join(); });
    }
}

void PreviewMaker::request(quint64 requestId, const QString& sourcePdf,
                           const QString& pageImagePath)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->pending = Request{requestId, sourcePdf, pageImagePath};
        if (m_state->stopRunning) {
            *m_state->stopRunning = true;
        }
    }
    m_state->wake.notify_all();
}

void PreviewMaker::cancel()
{
    std::lock_guard lock(m_state->mutex);
    m_state->pending.reset();
    if (m_state->stopRunning) {
        *m_state->stopRunning = true;
    }
}

} // namespace ikm::app
