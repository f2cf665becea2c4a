#pragma once

#include <QString>
#include <QStringList>

namespace ikm::support {

// Starts `program` with `arguments` as an independent process that outlives
// us. With `wait`, waits for its end: timeoutMs 0 waits without limit,
// otherwise up to timeoutMs, and `timedOut` tells whether that time elapsed
// (the program keeps running then). Returns false when it could not start.
bool DoShellCmd2(const QString& program, const QStringList& arguments, bool wait, bool& timedOut,
                 int timeoutMs);

// True only when it waited with a time-out and the time-out elapsed.
bool DoShellCmd(const QString& program, const QStringList& arguments, bool wait, int timeoutMs);

} // namespace ikm::support
