/*
 * Saves layer settings on a worker thread. save() parks the newest job in m_pending under m_mutex
 * and wakes the thread the constructor starts. run() takes the job, writes it with the mutex
 * released, then stores the result and wakes flush(). The destructor sets m_stop and joins the
 * thread, and run() writes a job that is still pending before it returns.
 */
#include "app/LayerSaver.h"

#include "config/LayerOperations.h"

namespace ikm::app {

LayerSaver::LayerSaver(QObject* parent) : QObject(parent), m_thread([this] { run(); }) {}

LayerSaver::~LayerSaver()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void LayerSaver::save(const QString& templateFolder, const QString& layerName,
                      const config::LayerSettings& settings)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = Job{templateFolder, layerName, settings};
    }
    m_changed.notify_all();
}

Result<> LayerSaver::flush()
{
    std::unique_lock lock(m_mutex);
    // Both flags must be clear, because a job already taken by run() is no longer pending but is
    // still being written.
    m_changed.wait(lock, [this] { return !m_pending && !m_writing; });
    return m_last;
}

void LayerSaver::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_pending; });
        if (!m_pending) {
            return; // stopping with nothing left to write
        }
        const Job job = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        // Unlocked during the write, so save() can replace the next job in the meantime.
        lock.unlock();
        Result<> result = config::saveEditorLayer(job.templateFolder, job.layerName, job.settings);
        emit saved(result.ok(), result.reason());
        lock.lock();
        m_last = std::move(result);
        m_writing = false;
        m_changed.notify_all();
    }
}

} // namespace ikm::app
