/*
 * Tests of runBatch: it runs files on several workers while reporting them in argument order, a
 * raised stop flag turns the remaining files into "stopped" reports, and real files pass through
 * the whole engine. The first two tests replace the per-file work with a lambda that takes the
 * source and its JobContext, returns 0 or -1, and sets ctx.outputPath or ctx.reason. Those tests
 * therefore check only scheduling, ordering, progress calls and logging, not PDF handling.
 */
#include "engine/BatchJobs.h"

#include "engine/OutputNaming.h"

#include "common/ScopedLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace ikm;
using namespace ikm::engine;
using ikm::test::ScopedLog;

namespace {

QString p(const char* name)
{
    return QString::fromLatin1(name);
}

// ASSERT_TRUE in a void helper returns from the helper only, so a failed open skips this one write
// while the test goes on.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

TEST(BatchJobs, RunsFilesInParallelAndReportsInArgumentOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedLog log;
    BatchRequest request;
    // Three workers for nine files, so several fakes should overlap; peak checks that they do.
    request.jobs = 3;
    // With folder option 1 and name option 1 plus the suffix, /src/f2.pdf maps to
    // <dir>/f2_new.pdf, the name the fake watches for.
    request.prefs.OutputFolderOpts = 1;
    request.prefs.OutputFolderPath = dir.path();
    request.prefs.OutputFileNameOpts = 1;
    request.prefs.OutputFileNameSuffix = p("_new");
    for (int i = 0; i < 8; ++i) {
        request.sources.append(QStringLiteral("/src/f%1.pdf").arg(i));
    }
    // Index 5 is the only failing file, because the fake fails any source whose path contains
    // "bad".
    request.sources[5] = p("/src/bad5.pdf");
    // Same output name as f2: must not run at the same time, and must run later.
    request.sources.append(p("/other/f2.pdf"));

    // running counts the fakes currently inside their sleep; peak keeps the largest count seen.
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::mutex mutex;
    QStringList writers; // sources in the order they wrote f2_new.pdf
    auto fake = [&](const QString& source, config::JobContext& ctx) {
        const int now = ++running;
        peak = std::max(peak.load(), now);
        // The 30 ms sleep keeps calls open long enough for them to overlap with three workers.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        --running;
        if (source.contains(QLatin1String("bad"))) {
            ctx.reason = p("cannot open");
            return -1;
        }
        // Both /src/f2.pdf and /other/f2.pdf map to the same f2_new.pdf through this call.
        auto out = GetOutputFolderAndName(source, ctx.prefs);
        ctx.outputPath = out.value().path();
        // The lock serialises the appends to writers with the file writes, so writers records the
        // order in which f2_new.pdf was actually written.
        std::lock_guard lock(mutex);
        if (ctx.outputPath.endsWith(QLatin1String("/f2_new.pdf"))) {
            writers.append(source);
        }
        writeFile(ctx.outputPath, source.toUtf8());
        return 0;
    };
    std::vector<int> progress;
    std::vector<FileReport> finished; // as the progress calls told them
    // nullptr is the stop flag, which is compared with ctx.stopRequested in the next test, and
    // fake replaces the per-file work.
    const auto reports = runBatch(
        request,
        [&](int done, int total, const FileReport& report) {
            EXPECT_EQ(total, 9);
            progress.push_back(done);
            finished.push_back(report);
        },
        nullptr, fake);

    ASSERT_EQ(reports.size(), 9u);
    for (size_t i = 0; i < reports.size(); ++i) {
        // Reports come back in argument order, whatever order the files finished in.
        EXPECT_EQ(reports[i].source, request.sources[int(i)]);
        EXPECT_EQ(reports[i].ok, i != 5) << i;
    }
    EXPECT_EQ(reports[5].reason, p("cannot open"));
    EXPECT_GT(peak.load(), 1);
    // /src/f2.pdf (index 2) writes before /other/f2.pdf (index 8): files that share an output run
    // in argument order.
    EXPECT_EQ(writers, (QStringList{p("/src/f2.pdf"), p("/other/f2.pdf")}));
    // done rises by one per call, from 1 to 9, whichever file ended.
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Each call carries the report of the file that just ended, the same one
    // the batch returns; every file once.
    ASSERT_EQ(finished.size(), reports.size());
    QStringList told;
    for (const FileReport& report : finished) {
        told.append(report.source);
        const auto same = std::find_if(reports.begin(), reports.end(), [&](const FileReport& r) {
            return r.source == report.source;
        });
        ASSERT_NE(same, reports.end());
        EXPECT_EQ(report.ok, same->ok);
        EXPECT_EQ(report.output, same->output);
        EXPECT_EQ(report.reason, same->reason);
    }
    // Sorting both lists compares them as sets: the finish order is free, but each source must be
    // reported once.
    told.sort();
    QStringList all = request.sources;
    all.sort();
    EXPECT_EQ(told, all);

    // Every file's "process" line comes before its end line.
    int open = 0;
    int processed = 0;
    // open counts "process" lines not yet matched by an "end" line; it must never go below zero
    // and must be zero at the end.
    for (const QString& line : log.lines()) {
        if (line.startsWith(QLatin1String("process "))) {
            ++open;
            ++processed;
        } else if (line.startsWith(QLatin1String("end "))) {
            ASSERT_GT(open, 0);
            --open;
        }
    }
    EXPECT_EQ(processed, 9);
    EXPECT_EQ(open, 0);
}

TEST(BatchJobs, StopReportsTheRestAsStopped)
{
    BatchRequest request;
    // With one worker, b and c can only start after a has raised the flag.
    request.jobs = 1;
    request.sources = QStringList{p("/a.pdf"), p("/b.pdf"), p("/c.pdf")};
    std::atomic<bool> stop{false};
    QTemporaryDir dir;
    auto fake = [&](const QString&, config::JobContext& ctx) {
        // The batch hands its stop flag to each job through ctx.stopRequested.
        EXPECT_EQ(ctx.stopRequested, &stop);
        stop = true;
        ctx.outputPath = dir.filePath(QStringLiteral("out.pdf"));
        writeFile(ctx.outputPath, "x");
        return 0;
    };
    // The flag is raised inside the first file's work; that file still ends ok, and the two later
    // files are reported as stopped.
    const auto reports = runBatch(request, {}, &stop, fake);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].ok);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(reports[i].ok);
        EXPECT_EQ(reports[i].reason, p("stopped"));
        EXPECT_EQ(reports[i].source, request.sources[int(i)]);
    }
}

TEST(BatchJobs, RealFilesThroughTheWholeEngine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in"));
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(in));
    BatchRequest request;
    request.jobs = 2;
    // Even with this template setting, the good files are expected to succeed below.
    request.defaults.templateFolder = dir.filePath(QStringLiteral("templates")); // no such template
    request.templateName = p("none");
    request.defaults.tempFolder = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(request.defaults.tempFolder));
    request.prefs.OutputFolderOpts = 1;
    request.prefs.OutputFolderPath = out;
    request.prefs.OutputFileNameOpts = 1;
    request.prefs.OutputFileNameSuffix = p("_new");
    for (const char* name : {"a b.pdf", "c.pdf", "d.pdf"}) {
        const QString path = in + QLatin1Char('/') + QLatin1String(name);
        // Three copies of the same base PDF; "a b.pdf" checks that a space carries through into
        // the output name.
        ASSERT_TRUE(QFile::copy(QStringLiteral(IKM_SOURCE_DIR "/resources/base.pdf"), path));
        request.sources.append(path);
    }
    const QString text = in + QStringLiteral("/text.pdf");
    writeFile(text, "not a pdf at all\n");
    // The non-PDF goes at index 1, between the good files, so its failure must neither shift nor
    // stop the reports after it.
    request.sources.insert(1, text);

    const auto reports = runBatch(request);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_TRUE(reports[0].ok) << qPrintable(reports[0].reason);
    EXPECT_EQ(reports[0].output, out + QStringLiteral("/a b_new.pdf"));
    EXPECT_FALSE(reports[1].ok);
    // -1 is the job result for a source that cannot be processed.
    EXPECT_EQ(reports[1].result, -1);
    EXPECT_FALSE(reports[1].reason.isEmpty());
    EXPECT_TRUE(reports[2].ok) << qPrintable(reports[2].reason);
    EXPECT_TRUE(reports[3].ok) << qPrintable(reports[3].reason);
    // A failed file leaves no output behind.
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/text_new.pdf")));
    // No working copies are left behind.
    EXPECT_TRUE(QDir(request.defaults.tempFolder).entryList(QDir::Files).isEmpty());
}
