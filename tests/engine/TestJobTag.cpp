/*
 * Checks job tags and the cleanup of stale working copies: tags must differ between calls and
 * start with this process's id and a dash, and cleanup must remove only a copy named with the id
 * of an ended process, leaving look-alike names, a live process's copy and a link alone, and
 * removing nothing for an empty path.
 */
#include "engine/JobTag.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm::engine;

namespace {

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4\n");
}

// Reads the id before waiting, so the returned id belongs to a process that has already exited; a
// start that fails gives 0, which the caller's assertion rejects.
qint64 pidOfAFinishedProcess()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    const qint64 pid = p.processId();
    p.waitForFinished();
    return pid;
}

} // namespace

TEST(JobTag, TagsAreUniqueAndCarryTheProcessId)
{
    const QString a = newJobTag();
    const QString b = newJobTag();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(QString::number(QCoreApplication::applicationPid()) + u'-'));
}

TEST(JobTag, OnlyCopiesOfEndedProcessesAreRemoved)
{
    QTemporaryDir dir;
    const qint64 gone = pidOfAFinishedProcess();
    ASSERT_GT(gone, 0);
    const QString own = QString::number(QCoreApplication::applicationPid());
    const QString stale = QStringLiteral("ikm-vx-%1-3.pdf").arg(gone);
    const QStringList kept = {
        QStringLiteral("ikm-vx-%1-1.pdf").arg(own), // a job of a live process
        QStringLiteral("ikm-vx-%1-3.pdf.keep").arg(gone),
        QStringLiteral("ikm-vx-x-3.pdf"),
        QStringLiteral("report.pdf"),
    };
    touch(dir.filePath(stale));
    for (const QString& name : kept) {
        touch(dir.filePath(name));
    }
    // A link named like a stale copy is not ours to remove.
    const QString target = dir.filePath(QStringLiteral("report.pdf"));
    const QString link = QStringLiteral("ikm-vx-%1-4.pdf").arg(gone);
    ASSERT_TRUE(QFile::link(target, dir.filePath(link)));

    // Only `stale` qualifies: the .keep name carries a further extension, x is no process id,
    // report.pdf lacks the prefix, and this process is alive.
    EXPECT_EQ(removeStaleWorkingCopies(dir.path()), 1);
    QStringList expected = kept;
    expected << link;
    expected.sort();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System, QDir::Name), expected);
    EXPECT_EQ(removeStaleWorkingCopies(QString()), 0);
}
