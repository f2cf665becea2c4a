#pragma once

#include <atomic>

namespace ikm::cli {

// While alive, SIGINT and SIGTERM set the stop flag instead of ending the
// process, so running tools are ended and no half-written output is left.
// The previous handlers come back on destruction. One at a time.
class StopSignalGuard
{
public:
    StopSignalGuard();
    ~StopSignalGuard();
    StopSignalGuard(const StopSignalGuard&) = delete;
    StopSignalGuard& operator=(const StopSignalGuard&) = delete;

    // Set once a signal arrived; never reset while the guard lives.
    const std::atomic<bool>* flag() const;
};

} // namespace ikm::cli
