#pragma once

#include <functional>

namespace ikm::support {

// Hands `release` to one process-wide helper thread that runs it later.
// Freeing a large document takes as long as a good part of reading it; a
// caller that no longer needs the memory need not wait for that.
// Runs `release` at once when no thread can be started.
//
// A program that uses this must call waitForLateReleases() before main
// returns: a release still running while static objects are destroyed would
// use the libraries' statics after they are gone (libqpdf's among them).
// Leaving with _exit skips the work instead, which is the point.
void releaseLater(std::function<void()> release);

// Waits until everything handed over so far has run.
void waitForLateReleases();

} // namespace ikm::support
