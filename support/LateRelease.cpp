/*
 * Runs release callbacks on one helper thread, started on first use, in the order they are handed
 * over. releaseLater queues a callback through add, which blocks while two are already waiting.
 * run takes each callback from the queue, marks itself busy and calls it without holding the
 * mutex. waitForLateReleases blocks until the queue is empty and nothing is running. One mutex
 * guards the queue, the busy and stopping flags and the thread; m_wake wakes the worker and m_idle
 * wakes waiting callers.
 */
#include "support/LateRelease.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace ikm::support {

namespace {

class Releaser
{
public:
    // Runs at exit with the function-local static. The worker keeps taking callbacks while the
    // queue is non-empty and returns only once it is empty, so join waits for everything still
    // queued.
    ~Releaser()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void add(std::function<void()> release)
    {
        {
            std::unique_lock lock(m_mutex);
            // A caller that hands work over faster than it is done waits,
            // so memory waiting to be freed stays bounded.
            m_idle.wait(lock, [this] { return m_queue.size() < kMaxQueued || m_stopping; });
            if (!m_stopping && startThread()) {
                m_queue.push_back(std::move(release));
                m_wake.notify_all();
                return;
            }
        }
        // Shutdown has begun or no thread could be started, so the caller runs the callback
        // itself.
        release();
    }

    void waitIdle()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }

private:
    static constexpr size_t kMaxQueued = 2;

    // Called with the mutex held.
    bool startThread()
    {
        if (m_thread.joinable()) {
            return true;
        }
        try {
            m_thread = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) {
                return;
            }
            std::function<void()> release = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            // The queue just shrank below kMaxQueued, so an add blocked on a full queue may now go
            // on.
            m_idle.notify_all();
            lock.unlock();
            release();
            release = nullptr; // what it captured goes here, off the lock
            lock.lock();
            m_busy = false;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

Releaser& releaser()
{
    static Releaser instance;
    return instance;
}

} // namespace

void releaseLater(std::function<void()> release)
{
    releaser().add(std::move(release));
}

void waitForLateReleases()
{
    releaser().waitIdle();
}

} // namespace ikm::support
