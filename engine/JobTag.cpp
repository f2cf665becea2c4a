/*
 * Makes job tags from the process id and a per-process counter, and deletes working copies whose
 * file name carries the id of a process that no longer exists, probing each id with signal 0.
 */
#include "engine/JobTag.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace ikm::engine {

namespace {

bool processIsGone(qint64 pid)
{
    // Signal 0 only asks whether the process exists; EPERM means it does,
    // under another user.
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

QString newJobTag()
{
    // Atomic, so jobs started from several threads at once each get their own number; the first
    // tag of a process ends in "-1".
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

int removeStaleWorkingCopies(const QString& tempFolder)
{
    if (tempFolder.isEmpty()) {
        return 0;
    }
    // Group 1 captures the process id from the file name; the trailing number is not used.
    static const QRegularExpression name(QStringLiteral("^ikm-vx-(\\d+)-\\d+\\.pdf$"));
    int removed = 0;
    const QFileInfoList entries =
        QDir(tempFolder)
            .entryInfoList({QStringLiteral("ikm-vx-*.pdf")}, QDir::Files | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        // Only plain files whose whole name matches are candidates; links are skipped so nothing
        // is removed through one.
        if (!match.hasMatch() || entry.isSymLink() || !entry.isFile()) {
            continue;
        }
        // Copies whose process still answers, or exists under another user, are kept; a removal
        // that fails is not counted.
        if (processIsGone(match.captured(1).toLongLong()) && QFile::remove(entry.filePath())) {
            ++removed;
        }
    }
    return removed;
}

} // namespace ikm::engine
