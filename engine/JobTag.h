#pragma once

#include <QString>

namespace ikm::engine {

// A tag unique within this machine's runs ("<pid>-<counter>"), used in every
// temporary file name of one job.
QString newJobTag();

// Removes working copies ("ikm-vx-<pid>-<n>.pdf") that processes no longer
// running left in `tempFolder` (a run killed hard cannot clean up after
// itself). Copies of live processes, other files and anything that is not a
// plain file are left alone. Returns how many were removed.
int removeStaleWorkingCopies(const QString& tempFolder);

} // namespace ikm::engine
