// Batch runs under faults: a vanishing or unwritable output folder, a full
// disk, a missing or hanging qpdf, a stop while qpdf runs, and many files at
// once. Whatever happens, only the affected files fail, with a reason, and
// no source changes and no partial output or working copy is left.

#include "engine/BatchJobs.h"
#include "engine/SourcePreparation.h"

#include "engine/FaultFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using namespace ikm;
using namespace ikm::engine;
using namespace ikm::test;

namespace {

QString p(const char* text)
{
    return QString::fromLatin1(text);
}

// Puts a stand-in for qpdf in place for one test.
class QpdfStandIn
{
public:
    QpdfStandIn(const QString& path, const QByteArray& body)
    {
        writeScript(path, body);
        setQpdfProgram(path);
    }
    ~QpdfStandIn() { setQpdfProgram(QString()); }
    QpdfStandIn(const QpdfStandIn&) = delete;
    QpdfStandIn& operator=(const QpdfStandIn&) = delete;
};

// A stand-in that runs `action` (shell) when an argument matches `pattern`
// and passes every other file on to the real qpdf.
QByteArray onFile(const char* pattern, const QByteArray& action)
{
    return "for a; do case \"$a\" in " + QByteArray(pattern) + ") " + action +
           ";; esac; done\nexec '" + realQpdf().toUtf8() + "' \"$@\"";
}

// The scratch batch with every source through qpdf's working copy: sound
// sources would otherwise need no qpdf at all.
BatchRequest throughQpdf(const BatchScratch& scratch)
{
    BatchRequest request = scratch.request();
    request.defaults.forceWorkingCopy = true;
    return request;
}

// The output file names of the reports that succeeded, sorted.
QStringList writtenNames(const std::vector<FileReport>& reports)
{
    QStringList names;
    for (const FileReport& report : reports) {
        if (report.ok) {
            names.append(QFileInfo(report.output).fileName());
        }
    }
    names.sort();
    return names;
}

// Nothing but whole outputs in the output folder, no working copy left,
// every source as it was.
void expectNoDebris(const BatchScratch& scratch, const std::vector<FileReport>& reports)
{
    EXPECT_EQ(BatchScratch::entries(scratch.out()), writtenNames(reports));
    EXPECT_EQ(BatchScratch::entries(scratch.tmp()), QStringList());
    EXPECT_TRUE(scratch.sourcesUnchanged());
}

bool passesQpdfCheck(const QString& pdf)
{
    QProcess check;
    check.start(realQpdf(), {p("--check"), pdf});
    return check.waitForFinished(60000) && check.exitStatus() == QProcess::NormalExit &&
           check.exitCode() == 0;
}

// True when the process recorded in `pidFile` (one pid a line) are all gone.
bool allEnded(const QString& pidFile)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        bool ok = false;
        const int pid = line.trimmed().toInt(&ok);
        if (ok && ::kill(pid, 0) == 0) {
            return false;
        }
    }
    return true;
}

// --- the output folder changes while the second of three files is prepared

struct FolderFault
{
    const char* name;
    const char* action; // shell, with OUT for the output folder
    bool laterFilesOk;  // files 2 and 3 are written all the same
    bool ignoredByRoot; // permission bits do not stop root
};

class OutputFolderFault : public ::testing::TestWithParam<FolderFault>
{
};

TEST_P(OutputFolderFault, FailsOnlyTheFilesItHits)
{
    const FolderFault& fault = GetParam();
    if (fault.ignoredByRoot && ::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders; the file-in-the-way case covers "
                        "an unwritable output folder";
    }
    BatchScratch scratch(3);
    const QByteArray action = QByteArray(fault.action).replace("OUT", scratch.out().toUtf8());
    QpdfStandIn standIn(scratch.path(p("qpdf")), onFile("*s001.pdf", action));
    const auto reports = runBatch(throughQpdf(scratch));
    // Let a read-only folder be cleaned up.
    QFile::setPermissions(scratch.out(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].ok) << qPrintable(reports[0].reason);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(reports[i].ok, fault.laterFilesOk) << i << ' ' << qPrintable(reports[i].reason);
        if (!fault.laterFilesOk) {
            EXPECT_EQ(reports[i].reason, p("output folder not writable"));
        }
    }
    EXPECT_EQ(BatchScratch::entries(scratch.tmp()), QStringList());
    EXPECT_TRUE(scratch.sourcesUnchanged());
    if (QFileInfo(scratch.out()).isDir()) {
        QStringList expected = writtenNames(reports);
        if (fault.laterFilesOk) {
            expected.removeOne(p("s000_wm.pdf")); // went with the folder
        }
        EXPECT_EQ(BatchScratch::entries(scratch.out()), expected);
    } else {
        QFile inTheWay(scratch.out());
        ASSERT_TRUE(inTheWay.open(QIODevice::ReadOnly));
        EXPECT_EQ(inTheWay.readAll(), QByteArray("keep"));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, OutputFolderFault,
                         ::testing::Values(
                             // The folder is made again, as for a first run.
                             FolderFault{"Removed", "rm -rf 'OUT'", true, false},
                             // The file standing in the way must survive untouched.
                             FolderFault{"ReplacedByAFile", "rm -rf 'OUT' && printf keep > 'OUT'",
                                         false, false},
                             FolderFault{"MadeReadOnly", "chmod 555 'OUT'", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Faults, FileInTheWayOfTheOutputFolderSurvives)
{
    BatchScratch scratch(2);
    auto request = scratch.request();
    // The parent of the output folder is a source: nothing may be made of it.
    request.prefs.OutputFolderPath = scratch.sources()[0] + p("/out");
    const auto reports = runBatch(request);
    for (const FileReport& report : reports) {
        EXPECT_FALSE(report.ok);
        EXPECT_EQ(report.reason, p("output folder not writable"));
    }
    EXPECT_TRUE(QFileInfo(scratch.sources()[0]).isFile());
    expectNoDebris(scratch, reports);
}

TEST(Faults, OutputNameTakenByAFolderFailsOnlyThatFile)
{
    BatchScratch scratch(3);
    const QString taken = scratch.out() + p("/s001_wm.pdf");
    ASSERT_TRUE(QDir().mkpath(taken + p("/inside")));
    const auto reports = runBatch(scratch.request());
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].ok) << qPrintable(reports[0].reason);
    EXPECT_FALSE(reports[1].ok);
    EXPECT_TRUE(reports[1].reason.startsWith(p("could not write the output")) ||
                reports[1].reason == p("output folder not writable"))
        << qPrintable(reports[1].reason);
    EXPECT_TRUE(reports[2].ok) << qPrintable(reports[2].reason);
    EXPECT_EQ(BatchScratch::entries(taken), QStringList{p("inside")});
    EXPECT_EQ(BatchScratch::entries(scratch.out()),
              (QStringList{p("s000_wm.pdf"), p("s001_wm.pdf"), p("s002_wm.pdf")}));
    EXPECT_EQ(BatchScratch::entries(scratch.tmp()), QStringList());
    EXPECT_TRUE(scratch.sourcesUnchanged());
}

// --- a full disk: the file size limit of a child test process

// Set by the parent test below; the child watermarks one file and reports.
constexpr const char* kChildEnv = "IKM_FAULT_CHILD_DIR";
// Set as well when the child must go through the working copy.
constexpr const char* kChildWorkingCopyEnv = "IKM_FAULT_CHILD_WORKING_COPY";

TEST(FaultsChild, WatermarkUnderAFileSizeLimit)
{
    const QString dir = qEnvironmentVariable(kChildEnv);
    if (dir.isEmpty()) {
        GTEST_SKIP() << "runs only as the child of Faults.DiskFull*";
    }
    BatchRequest request;
    request.sources = {dir + p("/in/s000.pdf")};
    request.defaults.templateFolder = dir + p("/templates");
    request.templateName = p("T");
    request.defaults.tempFolder = dir + p("/tmp");
    request.prefs.OutputFolderOpts = 1;
    request.prefs.OutputFolderPath = dir + p("/out");
    request.prefs.OutputFileNameOpts = 1;
    request.prefs.OutputFileNameSuffix = p("_wm");
    request.defaults.forceWorkingCopy = qEnvironmentVariableIsSet(kChildWorkingCopyEnv);
    const auto reports = runBatch(request);
    std::printf("FAULT-REPORT %d %s\n", reports.at(0).ok ? 1 : 0,
                qUtf8Printable(reports.at(0).reason));
    std::fflush(stdout);
}

struct DiskLimit
{
    const char* name;
    qint64 bytes;             // largest file the run may write; < 0: below the output's size
    const char* reason;       // part of the file's reason
    bool workingCopy = false; // through qpdf's working copy
};

class DiskFull : public ::testing::TestWithParam<DiskLimit>
{
};

TEST_P(DiskFull, FileFailsAndLeavesNothing)
{
    BatchScratch scratch(1, true);
    qint64 limit = GetParam().bytes;
    if (limit < 0) {
        const auto reports = runBatch(scratch.request());
        ASSERT_TRUE(reports.at(0).ok) << qPrintable(reports[0].reason);
        limit += QFileInfo(reports[0].output).size();
        ASSERT_TRUE(QFile::remove(reports[0].output));
    }
    ASSERT_LT(QFileInfo(scratch.sources()[0]).size() * 2, 64 * 1024) << "the fixture grew";

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildEnv), scratch.path(QString()));
    if (GetParam().workingCopy) {
        env.insert(QString::fromLatin1(kChildWorkingCopyEnv), p("1"));
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Only the child and its qpdf get the limit; writes beyond it fail
    // with EFBIG instead of killing the process.
    child.setChildProcessModifier([limit] {
        const rlimit size{rlim_t(limit), rlim_t(limit)};
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::signal(SIGXFSZ, SIG_IGN);
    });
    child.start(QCoreApplication::applicationFilePath(),
                {p("--gtest_filter=FaultsChild.WatermarkUnderAFileSizeLimit")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);

    const qsizetype at = output.indexOf(p("FAULT-REPORT "));
    ASSERT_GE(at, 0) << qPrintable(output);
    const QString report = output.mid(at + 13).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(report.startsWith(p("0 "))) << "reported written: " << qPrintable(report);
    EXPECT_TRUE(report.contains(QLatin1String(GetParam().reason))) << qPrintable(report);
    EXPECT_EQ(BatchScratch::entries(scratch.out()), QStringList());
    EXPECT_EQ(BatchScratch::entries(scratch.tmp()), QStringList());
    EXPECT_TRUE(scratch.sourcesUnchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiskFull,
    ::testing::Values(
        // qpdf loses the end of the working copy, yet exits 0.
        DiskLimit{"WorkingCopyDoesNotFit", 512, "incomplete working copy", true},
        // Straight from the source, the output is the only file written.
        DiskLimit{"SinglePassOutputDoesNotFit", 512, "could not write the output: File too large"},
        // The copy fits; the watermarked output (its
        // image alone is over 100 KiB) does not.
        DiskLimit{"OutputDoesNotFit", 64 * 1024, "could not write the output: File too large",
                  true},
        // Only the last buffered bytes fail, when the
        // file is already complete but for its end.
        DiskLimit{"OutputEndDoesNotFit", -100, "could not write the output: File too large"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- qpdf is missing

TEST(Faults, QpdfMissingFailsEveryFileThatNeedsIt)
{
    BatchScratch scratch(3);
    const QByteArray oldPath = qgetenv("PATH");
    struct Case
    {
        const char* name;
        QString program; // empty: look it up, on a PATH without it
    };
    const Case cases[] = {{"no such program", scratch.path(p("nowhere/qpdf"))},
                          {"not on PATH", QString()}};
    for (const Case& c : cases) {
        // The scratch sources are sound: only through the working copy do
        // they need qpdf.
        for (const bool workingCopy : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (workingCopy ? ", working copy" : ""));
            setQpdfProgram(c.program);
            qputenv("PATH", scratch.tmp().toLocal8Bit());
            const auto reports = runBatch(workingCopy ? throughQpdf(scratch) : scratch.request());
            qputenv("PATH", oldPath);
            setQpdfProgram(QString());
            ASSERT_EQ(reports.size(), 3u);
            for (const FileReport& report : reports) {
                EXPECT_EQ(report.ok, !workingCopy) << qPrintable(report.reason);
                if (workingCopy) {
                    EXPECT_EQ(report.reason, p("qpdf not found"));
                }
            }
            expectNoDebris(scratch, reports);
            for (const FileReport& report : reports) {
                QFile::remove(report.output);
            }
        }
    }
}

// --- qpdf hangs on one file

TEST(Faults, HangingQpdfIsEndedAndTheNextFileProcessed)
{
    BatchScratch scratch(0);
    scratch.addSource(p("a.pdf"));
    scratch.addSource(p("hang.pdf"));
    scratch.addSource(p("b.pdf"));
    const QString pids = scratch.path(p("pids"));
    QpdfStandIn standIn(scratch.path(p("qpdf")),
                        onFile("*hang.pdf", "echo $$ >> '" + pids.toUtf8() + "'; exec sleep 600"));
    auto request = throughQpdf(scratch);
    request.defaults.qpdfTimeoutMs = 3000;
    request.jobs = 2;
    const auto reports = runBatch(request);

    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].ok) << qPrintable(reports[0].reason);
    EXPECT_FALSE(reports[1].ok);
    EXPECT_EQ(reports[1].reason, p("qpdf timed out"));
    EXPECT_TRUE(reports[2].ok) << qPrintable(reports[2].reason);
    EXPECT_TRUE(allEnded(pids)) << "the hanging qpdf was left running";
    expectNoDebris(scratch, reports);
}

// --- a stop while qpdf runs

class StopDuringQpdf : public ::testing::TestWithParam<int>
{
};

TEST_P(StopDuringQpdf, EndsTheRunningFileAndSkipsTheRest)
{
    BatchScratch scratch(4);
    const QString pids = scratch.path(p("pids"));
    QpdfStandIn standIn(scratch.path(p("qpdf")),
                        "echo $$ >> '" + pids.toUtf8() + "'; exec sleep 600");
    auto request = throughQpdf(scratch);
    request.jobs = GetParam();
    std::atomic<bool> stop{false};
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto reports = runBatch(request, {}, &stop);
    stopper.join();

    ASSERT_EQ(reports.size(), 4u);
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_FALSE(reports[i].ok) << i;
        EXPECT_EQ(reports[i].reason, p("stopped")) << i;
        EXPECT_EQ(reports[i].source, scratch.sources()[int(i)]);
    }
    EXPECT_TRUE(allEnded(pids)) << "a stopped qpdf was left running";
    expectNoDebris(scratch, reports);
}

INSTANTIATE_TEST_SUITE_P(Faults, StopDuringQpdf, ::testing::Values(1, 2),
                         [](const auto& info) { return "Jobs" + std::to_string(info.param); });

// A stop in the middle of real work: files end whole or not at all.
TEST(Faults, StopMidRunLeavesOnlyWholeOutputs)
{
    BatchScratch scratch(10);
    auto request = scratch.request();
    request.jobs = 2;
    std::atomic<bool> stop{false};
    const auto reports = runBatch(
        request,
        [&stop](int done, int, const FileReport&) {
            if (done == 3) {
                stop = true;
            }
        },
        &stop);
    int written = 0;
    for (const FileReport& report : reports) {
        if (report.ok) {
            ++written;
            EXPECT_TRUE(passesQpdfCheck(report.output)) << qPrintable(report.output);
        } else {
            EXPECT_EQ(report.reason, p("stopped"));
        }
    }
    EXPECT_GE(written, 3);
    EXPECT_LT(written, 10);
    expectNoDebris(scratch, reports);
}

// --- load: many files two at a time

TEST(Faults, ManyFilesTwoAtATime)
{
    static constexpr int kFiles = 40;
    BatchScratch scratch(kFiles);
    auto request = scratch.request();
    request.jobs = 2;
    std::vector<int> progress;
    const auto reports = runBatch(request, [&progress](int done, int total, const FileReport&) {
        EXPECT_EQ(total, kFiles);
        progress.push_back(done);
    });
    ASSERT_EQ(reports.size(), size_t(kFiles));
    for (const FileReport& report : reports) {
        ASSERT_TRUE(report.ok) << qPrintable(report.source) << ": " << qPrintable(report.reason);
        EXPECT_TRUE(passesQpdfCheck(report.output)) << qPrintable(report.output);
    }
    EXPECT_EQ(int(progress.size()), kFiles);
    EXPECT_EQ(progress.back(), kFiles);
    EXPECT_EQ(BatchScratch::entries(scratch.out()).size(), kFiles);
    expectNoDebris(scratch, reports);
}

} // namespace
