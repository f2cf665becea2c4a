#include "support/Log.h"

#include <QFile>

#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace ikm::support {

namespace {

constexpr long kMaxFileSize = 2097152;
constexpr int kMaxBackupIndex = 1;
constexpr std::size_t kBufferSize = 2048;
const char* const kAppenderName = "First";
const char* const kPattern = "%d{%m/%d/%y %H:%M:%S.%q} - %p %m %n";

// Serialises whole writes (format and emit) and guards the started flag, so a
// line can neither interleave with another nor race with start or shutdown.
std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool s_started = false;

log4cplus::LogLevel libraryLevel(int level)
{
    if (level == kLogInfo) {
        return log4cplus::INFO_LOG_LEVEL;
    }
    if (level == kLogWarning) {
        return log4cplus::WARN_LOG_LEVEL;
    }
    if (level <= kLogError) {
        return log4cplus::ERROR_LOG_LEVEL;
    }
    if (level >= kLogDebug) {
        return log4cplus::DEBUG_LOG_LEVEL;
    }
    return log4cplus::INFO_LOG_LEVEL;
}

// vsnprintf cuts at a byte count; step back so the cut never splits a UTF-8
// sequence, which would leave an invalid character at the end of the line.
void trimPartialUtf8(char* text, std::size_t length)
{
    std::size_t end = length;
    std::size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
    }
    if (start == 0) {
        return;
    }
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    std::size_t needed = 1;
    if ((lead & 0xE0) == 0xC0) {
        needed = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        needed = 3;
    } else if ((lead & 0xF8) == 0xF0) {
        needed = 4;
    }
    if (needed > 1 && end - (start - 1) < needed) {
        text[start - 1] = '\0';
    }
}

} // namespace

void InitLog4cplus(const QString& path)
{
    // The library's global state lives for the whole process; set it up once.
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { log4cplus::initialize(); });

    std::lock_guard lock(logMutex());
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    // A second start (tests, a changed profile) replaces the old appender.
    root.removeAllAppenders();

    const std::string fileName = QFile::encodeName(path).toStdString();
    log4cplus::SharedAppenderPtr appender(new log4cplus::RollingFileAppender(
        fileName, kMaxFileSize, kMaxBackupIndex, /*immediateFlush=*/true, /*createDirs=*/true));
    appender->setName(kAppenderName);
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>(kPattern));
    root.addAppender(appender);
    root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    s_started = true;
}

void ShutdownLog4cplus()
{
    std::lock_guard lock(logMutex());
    if (!s_started) {
        return;
    }
    s_started = false;
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    log4cplus::SharedAppenderPtr appender = root.getAppender(kAppenderName);
    root.removeAllAppenders();
    if (appender) {
        appender->close();
    }
}

void LogToFile(int level, const char* format, ...)
{
    std::lock_guard lock(logMutex());
    if (!s_started || format == nullptr) {
        return;
    }
    const log4cplus::LogLevel mapped = libraryLevel(level);
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    if (!root.isEnabledFor(mapped)) {
        return;
    }

    char buffer[kBufferSize] = {};
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0) {
        return;
    }
    if (static_cast<std::size_t>(written) >= sizeof buffer) {
        trimPartialUtf8(buffer, sizeof buffer - 1);
    }
    root.forcedLog(mapped, buffer);
}

} // namespace ikm::support
