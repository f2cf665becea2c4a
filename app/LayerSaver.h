#pragma once

#include "config/LayerSettings.h"
#include "support/Result.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace ikm::app {

// Writes the template editor's copy into its layer file on a thread of its
// own, so that a slider drag does not wait for the disk. Only the newest copy
// counts: one handed over while an older one is still waiting replaces it.
// Every write replaces the file atomically, so the file always holds one
// complete state, at most one write behind the controls.
class LayerSaver : public QObject
{
    Q_OBJECT
public:
    explicit LayerSaver(QObject* parent = nullptr);
    ~LayerSaver() override; // writes what is waiting, then ends the thread

    void save(const QString& templateFolder, const QString& layerName,
              const config::LayerSettings& settings);
    // Waits until everything handed over is written; the last write's result.
    Result<> flush();

signals:
    // After every write, on the owner's thread.
    void saved(bool ok, const QString& reason);

private:
    struct Job
    {
        QString templateFolder;
        QString layerName;
        config::LayerSettings settings;
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Job> m_pending;
    bool m_writing = false;
    bool m_stop = false;
    Result<> m_last;
    std::thread m_thread;
};

} // namespace ikm::app
