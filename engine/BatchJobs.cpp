/*
 * Runs a batch of PDF watermark jobs. runBatch groups the sources by the output path each would
 * write, and worker threads take whole groups from a shared atomic counter, so two sources with
 * the same output never run at once. Each source gets a fresh JobContext from makeJobContext and
 * goes through processOneFile, which turns exceptions and missing output into a failed FileReport.
 * Reports keep the order of the sources, and progress callbacks are serialized by one mutex.
 * prepareBatch clears stale working copies from the batch temp folder before any job starts.
 */
#include "engine/BatchJobs.h"

#include "engine/JobTag.h"
#include "engine/OutputNaming.h"
#include "engine/PdfWatermark.h"
#include "support/Log.h"
#include "support/Paths.h"

#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

namespace ikm::engine {

// Success needs result 0 and an output path that exists as a file. Otherwise the report's reason
// is the context's reason, or "no output was written" when that is empty. Exceptions give result
// -2, and with no watermark function DoPDFWatermark runs.
FileReport processOneFile(const QString& source, config::JobContext& ctx,
                          const FileFunction& watermark)
{
    FileReport report;
    report.source = source;
    support::LogToFile(support::kLogInfo, "process %s", qUtf8Printable(source));
    try {
        report.result = watermark ? watermark(source, ctx) : DoPDFWatermark(source, ctx);
    } catch (const std::exception& e) {
        report.result = -2;
        ctx.reason = QString::fromLocal8Bit(e.what());
    } catch (...) {
        report.result = -2;
        ctx.reason = QStringLiteral("unexpected failure");
    }
    report.ok =
        report.result == 0 && !ctx.outputPath.isEmpty() && QFileInfo(ctx.outputPath).isFile();
    if (report.ok) {
        report.output = ctx.outputPath;
        support::LogToFile(support::kLogInfo, "end ok.");
        return report;
    }
    report.reason = ctx.reason.isEmpty() ? QStringLiteral("no output was written") : ctx.reason;
    support::LogToFile(support::kLogError, "end err. %d", report.result);
    support::LogToFile(support::kLogError, "%s: %s", qUtf8Printable(source),
                       qUtf8Printable(report.reason));
    return report;
}

namespace {

// Groups of source indices in the order of their first member; the members
// of one group share an output path and must not run at the same time.
std::vector<std::vector<int>> groupByOutput(const BatchRequest& request)
{
    std::vector<std::vector<int>> groups;
    QHash<QString, size_t> groupOfPath;
    // A source whose output location cannot be found gets a group of its own. For example, with
    // sources a, b and c, where a and c write the same path, the groups are {0,2} and {1}.
    for (int i = 0; i < request.sources.size(); ++i) {
        const auto location = GetOutputFolderAndName(request.sources[i], request.prefs);
        if (location) {
            // Absolute paths are used as keys so that relative and absolute spellings of one file
            // fall into the same group.
            const QString key = QFileInfo(location.value().path()).absoluteFilePath();
            const auto found = groupOfPath.constFind(key);
            if (found != groupOfPath.constEnd()) {
                groups[*found].push_back(i);
                continue;
            }
            groupOfPath.insert(key, groups.size());
        }
        groups.push_back({i});
    }
    return groups;
}

} // namespace

config::JobContext makeJobContext(const JobDefaults& defaults, const config::Preferences& prefs,
                                  const QString& templateName,
                                  const std::atomic<bool>* stopRequested, bool measureAhead)
{
    config::JobContext ctx;
    ctx.prefs = prefs;
    ctx.templateFolder = defaults.templateFolder;
    ctx.templateName = templateName;
    ctx.imageScaleFactor = defaults.imageScaleFactor;
    ctx.dpiY = defaults.dpiY;
    ctx.tempFolder = defaults.tempFolder;
    ctx.jobTag = newJobTag();
    ctx.qpdfTimeoutMs = defaults.qpdfTimeoutMs;
    ctx.stopRequested = stopRequested;
    ctx.measureAhead = measureAhead;
    ctx.password = defaults.password;
    ctx.forceWorkingCopy = defaults.forceWorkingCopy;
    return ctx;
}

QString batchTempFolder(const JobDefaults& defaults)
{
    if (!defaults.tempFolder.isEmpty()) {
        return defaults.tempFolder;
    }
    const Result<QString> folder = support::privateTempFolder();
    return folder ? folder.value() : QString();
}

void prepareBatch(const JobDefaults& defaults)
{
    removeStaleWorkingCopies(batchTempFolder(defaults));
}

std::vector<FileReport> runBatch(const BatchRequest& request, const BatchProgress& progress,
                                 const std::atomic<bool>* stop, const FileFunction& watermark)
{
    const int total = int(request.sources.size());
    std::vector<FileReport> reports(static_cast<size_t>(total));
    if (total == 0) {
        return reports;
    }
    const std::vector<std::vector<int>> groups = groupByOutput(request);
    prepareBatch(request.defaults);

    std::atomic<size_t> nextGroup{0};
    std::mutex progressMutex;
    int done = 0;

    // With no requested count, jobs defaults to the core count. It is then clamped to the number
    // of groups: with 8 cores and 3 groups, 3 threads run. measureAhead is true whenever fewer
    // jobs than cores run.
    const int cores = std::max(1, QThread::idealThreadCount());
    int jobs = request.jobs > 0 ? request.jobs : cores;
    jobs = std::clamp(jobs, 1, int(groups.size()));
    const bool measureAhead = jobs < cores;

    auto worker = [&] {
        // Each post-increment hands one group to exactly one thread. A value past the end ends
        // that thread's loop.
        for (size_t g = nextGroup++; g < groups.size(); g = nextGroup++) {
            for (int index : groups[g]) {
                const QString& source = request.sources[index];
                FileReport& report = reports[size_t(index)];
                // Once stop is set, every remaining source is reported as "stopped" with result
                // -1, and no watermark call is made for it.
                if (stop && stop->load()) {
                    report.source = source;
                    report.result = -1;
                    report.reason = QStringLiteral("stopped");
                } else {
                    config::JobContext ctx = makeJobContext(
                        request.defaults, request.prefs, request.templateName, stop, measureAhead);
                    report = processOneFile(source, ctx, watermark);
                }
                // The count and the callback share the lock, so progress sees done rise from 1 to
                // total one step at a time, called from whichever worker thread finished.
                std::lock_guard lock(progressMutex);
                ++done;
                if (progress) {
                    progress(done, total, report);
                }
            }
        }
    };

    // A single job runs on the calling thread, with no threads created.
    if (jobs == 1) {
        worker();
        return reports;
    }
    std::vector<std::thread> threads;
    threads.reserve(size_t(jobs));
    for (int i = 0; i < jobs; ++i) {
        threads.emplace_back(worker);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    return reports;
}

} // namespace ikm::engine
