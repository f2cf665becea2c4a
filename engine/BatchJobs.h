#pragma once

#include "config/JobContext.h"
#include "config/Preferences.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

namespace ikm::engine {

// Watermarks one file; DoPDFWatermark unless a test puts another in.
using FileFunction = std::function<int(const QString& source, config::JobContext& ctx)>;

// What became of one file.
struct FileReport
{
    QString source;
    bool ok = false; // the output was written and exists
    QString output;  // the output path when ok
    QString reason;  // one line when not ok
    int result = 0;  // the watermarking call's code; 0 also when ok is false for a missing output
};

// The log lines of one file around the call: "process %s" before, then
// "end ok." only when the call returned 0 and its output exists, else
// "end err. %d" (and the reason on a line of its own). `ctx` must be set
// up by the caller; `stopRequested` may stay null.
FileReport processOneFile(const QString& source, config::JobContext& ctx,
                          const FileFunction& watermark);

// What every job of a batch shares, whoever runs the batch.
struct JobDefaults
{
    QString templateFolder; // "<profile>/templates"
    double imageScaleFactor = 1.0;
    double dpiY = 96.0;
    int qpdfTimeoutMs = config::kQpdfTimeoutMs;
    QString tempFolder; // empty: the private temporary folder
    QString password;   // tried on sources that do not open without one
    // Every source through the working copy (tests).
    bool forceWorkingCopy = false;
};

// A fresh context for one file: the defaults, the run's preferences and
// template, a new job tag, and the stop flag that ends long steps.
config::JobContext makeJobContext(const JobDefaults& defaults, const config::Preferences& prefs,
                                  const QString& templateName,
                                  const std::atomic<bool>* stopRequested, bool measureAhead);

// Where a batch's working copies go: `defaults.tempFolder`, else the private
// temporary folder; empty when there is no usable one (each file then fails
// with the reason).
QString batchTempFolder(const JobDefaults& defaults);

// Removes the working copies that runs killed hard left behind; called once
// before a batch starts.
void prepareBatch(const JobDefaults& defaults);

// A headless batch: the same template and preferences for every source.
struct BatchRequest
{
    QStringList sources;
    QString templateName;
    config::Preferences prefs; // the caller reads them (GetConfFromXml) once
    int jobs = 1;              // files at a time; 0 or less: one per processor
    JobDefaults defaults;
};

// Called after each file with the number of files done, the total and that
// file's report, from the worker that finished it (calls never overlap), so
// a caller can show each result as soon as it is known.
using BatchProgress = std::function<void(int done, int total, const FileReport& finished)>;

// Runs `request.jobs` files at a time, each with its own JobContext, and
// returns one report per source in the order of request.sources. Sources
// that would write the same output path run one after another in argument
// order, so the later one wins as in a one-at-a-time run. Once *stop is
// set (observed, never reset) running tools are ended and files not yet
// started are reported failed with the reason "stopped".
std::vector<FileReport> runBatch(const BatchRequest& request, const BatchProgress& progress = {},
                                 const std::atomic<bool>* stop = nullptr,
                                 const FileFunction& watermark = {});

} // namespace ikm::engine
