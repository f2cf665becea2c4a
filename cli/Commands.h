#pragma once

#include "cli/Options.h"

#include <QTextStream>

namespace ikm::cli {

// Exit codes of inkmark-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1; // a file could not be watermarked or previewed
inline constexpr int kExitError = 2;  // usage errors and refused operations

// Prints "inkmark-cli: <reason>" to `err` and returns kExitError.
int refuseCommand(QTextStream& err, const QString& reason);

// Runs a parsed command line; output to `out`, reasons to `err`.
int runCommand(const Options& options, QTextStream& out, QTextStream& err);

} // namespace ikm::cli
