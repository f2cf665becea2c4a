#pragma once

#include <functional>

namespace ikm::support {

// Hands `release` to one process-wide helper thread that runs it later.
// Freeing a large document takes as long as a good part of reading it; a
// caller that no longer needs the memory need not wait for that. The helper
// finishes everything queued before the process's static objects go; a
// program that leaves with _exit skips that work, which is the point.
// Runs `release` at once when no thread can be started.
void releaseLater(std::function<void()> release);

// Waits until everything handed over so far has run (tests, memory checks).
void waitForLateReleases();

} // namespace ikm::support
