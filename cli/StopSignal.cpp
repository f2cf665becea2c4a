#include "cli/StopSignal.h"

#include <csignal>

#include <signal.h>

namespace ikm::cli {

namespace {

// A signal handler may only touch lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> g_stopRequested{false};

struct sigaction g_previousInt;
struct sigaction g_previousTerm;

extern "C" void onStopSignal(int)
{
    g_stopRequested.store(true);
}

} // namespace

StopSignalGuard::StopSignalGuard()
{
    g_stopRequested.store(false);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep the child-process plumbing undisturbed.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
}

StopSignalGuard::~StopSignalGuard()
{
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
}

const std::atomic<bool>* StopSignalGuard::flag() const
{
    return &g_stopRequested;
}

} // namespace ikm::cli
