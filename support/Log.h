#pragma once

#include <QString>

namespace ikm::support {

// Level codes understood by LogToFile.
inline constexpr int kLogError = 16;
inline constexpr int kLogWarning = 24;
inline constexpr int kLogInfo = 32;
inline constexpr int kLogDebug = 48;

// Starts the rolling log at `path` (2 MiB, one backup, immediate flush).
void InitLog4cplus(const QString& path);
// Flushes and closes the log; later LogToFile calls write nothing.
void ShutdownLog4cplus();

// printf-style log line; "%s" arguments are UTF-8 (use qUtf8Printable).
// Thread-safe: whole lines never interleave. A no-op before InitLog4cplus.
void LogToFile(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace ikm::support
