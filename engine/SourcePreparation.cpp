#include "engine/SourcePreparation.h"

#include "engine/JobTag.h"
#include "engine/SourceChecks.h"
#include "pdf/Reasons.h"
#include "support/ConsoleRunner.h"
#include "support/Log.h"
#include "support/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <mutex>

namespace ikm::engine {

using pdf::reasonDamaged;
using pdf::reasonNotPdf;
using pdf::reasonPasswordRequired;
using pdf::reasonWrongPassword;

using support::CRedirector;
using support::RunStatus;

namespace {

std::mutex g_qpdfMutex;
QString g_qpdfOverride;

QString qpdfProgram()
{
    {
        std::lock_guard lock(g_qpdfMutex);
        if (!g_qpdfOverride.isEmpty()) {
            return QFileInfo(g_qpdfOverride).isExecutable() ? g_qpdfOverride : QString();
        }
    }
    return support::findTool(QStringLiteral("gnu/qpdf"), QStringLiteral("qpdf"));
}

bool hasPdfHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return file.read(1024).contains("%PDF-");
}

// qpdf ends every file with "%%EOF". It does not check the last write
// (fclose) of its output, so on a full disk it may exit 0 with a cut-off
// copy, which the PDF library would then try to "recover".
bool isComplete(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 6) {
        return false;
    }
    file.seek(std::max<qint64>(0, file.size() - 64));
    return file.read(64).contains("%%EOF");
}

// qpdf's own words, without the private working copy's path, for the log.
QString qpdfMessage(const QByteArray& output, const QString& workingCopy)
{
    QString text = QString::fromLocal8Bit(output).simplified();
    text.replace(workingCopy, QStringLiteral("<working copy>"));
    return text;
}

// Why qpdf could not copy the source, in words a user can act on.
QString qpdfFailure(const QByteArray& output, const QString& input, const QString& workingCopy)
{
    if (output.contains("invalid password")) {
        return reasonPasswordRequired();
    }
    if (!hasPdfHeader(input)) {
        return reasonNotPdf();
    }
    // qpdf names the file it failed on: ours means writing went wrong.
    if (output.contains(QFile::encodeName(workingCopy))) {
        return QStringLiteral("qpdf could not write the working copy (disk full?)");
    }
    return reasonDamaged();
}

struct QpdfRun
{
    bool started = false;
    RunStatus status = RunStatus::NotStarted;
    int exitCode = -1;
    QByteArray output;
};

// One qpdf run; `password` goes to qpdf on its standard input, never on its
// command line where other users could read it.
QpdfRun runQpdf(const QString& program, const QString& input, const QString& output,
                const config::JobContext& ctx, const QString& password, bool objectStreams)
{
    // Absolute paths: a name starting with "-" must never read as an option.
    // --decrypt: the copy must be unencrypted so that it can be modified; the
    // output gets the source's encryption back when it is written.
    // A source packed in object streams keeps them and its version: at 1.4
    // every object would be written out loose, many times the source's size.
    QStringList arguments{QStringLiteral("--decrypt"),
                          objectStreams ? QStringLiteral("--object-streams=preserve")
                                        : QStringLiteral("--force-version=1.4")};
    QByteArray stdinData;
    if (!password.isEmpty()) {
        arguments << QStringLiteral("--password-file=-");
        stdinData = password.toUtf8() + '\n';
    }
    arguments << input << output;
    QpdfRun run;
    CRedirector runner;
    if (!runner.Open(program, arguments, stdinData)) {
        return run;
    }
    run.started = true;
    run.status = runner.WaitForConsoleTerminate(ctx.qpdfTimeoutMs, ctx.stopRequested);
    run.exitCode = runner.exitCode();
    run.output = runner.output();
    return run;
}

int fail(config::JobContext& ctx, QString reason)
{
    ctx.reason = std::move(reason);
    return 1;
}

} // namespace

void setQpdfProgram(const QString& path)
{
    std::lock_guard lock(g_qpdfMutex);
    g_qpdfOverride = path;
}

int DecryptPdfAndModifyPdfVersion(const QString& source, config::JobContext& ctx)
{
    if (ctx.tempFolder.isEmpty()) {
        auto temp = support::privateTempFolder();
        if (!temp) {
            ctx.workingCopyPath.clear();
            return fail(ctx, temp.reason());
        }
        ctx.tempFolder = temp.value();
    }
    if (ctx.jobTag.isEmpty()) {
        ctx.jobTag = newJobTag();
    }
    ctx.workingCopyPath = QStringLiteral("%1/ikm-vx-%2.pdf").arg(ctx.tempFolder, ctx.jobTag);
    // A copy left by an earlier failure must never be taken for this file's.
    QFile::remove(ctx.workingCopyPath);

    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isFile()) {
        return fail(ctx, QStringLiteral("no such file"));
    }
    {
        // Otherwise qpdf's failure would be taken for a file without a PDF header.
        QFile readable(source);
        if (!readable.open(QIODevice::ReadOnly)) {
            return fail(ctx, QStringLiteral("cannot read: %1").arg(readable.errorString()));
        }
    }
    const QString program = qpdfProgram();
    if (program.isEmpty()) {
        return fail(ctx, QStringLiteral("qpdf not found"));
    }

    const QString input = sourceInfo.absoluteFilePath();
    const QString output = QFileInfo(ctx.workingCopyPath).absoluteFilePath();
    ctx.workingCopyRepaired = false;
    const bool objectStreams = usesObjectStreams(input, ctx.password);

    // Most files open without a password, and one given for the run may be
    // an owner password that the empty user password would not need: it is
    // only tried once the file asks for one.
    QpdfRun run = runQpdf(program, input, output, ctx, QString(), objectStreams);
    const bool asksPassword = run.status == RunStatus::Finished && run.exitCode == 2 &&
                              run.output.contains("invalid password");
    if (asksPassword && !ctx.password.isEmpty()) {
        QFile::remove(output);
        run = runQpdf(program, input, output, ctx, ctx.password, objectStreams);
        if (run.status == RunStatus::Finished && run.output.contains("invalid password")) {
            return fail(ctx, reasonWrongPassword());
        }
    }
    if (!run.started) {
        return fail(ctx, QStringLiteral("qpdf could not be started"));
    }

    // qpdf exits with 3 when it wrote the file but had warnings.
    const bool exitedOk =
        run.status == RunStatus::Finished && (run.exitCode == 0 || run.exitCode == 3);
    if (exitedOk && isComplete(output)) {
        ctx.workingCopyRepaired = run.exitCode == 3;
        if (ctx.workingCopyRepaired) {
            support::LogToFile(support::kLogInfo, "qpdf repaired the source: %s",
                               qUtf8Printable(qpdfMessage(run.output, output)));
        }
        ctx.reason.clear();
        return 0;
    }
    const bool cutOff = exitedOk && QFileInfo(output).isFile();
    QFile::remove(output);
    if (cutOff) {
        return fail(ctx, QStringLiteral("qpdf wrote an incomplete working copy (disk full?)"));
    }

    switch (run.status) {
    case RunStatus::TimedOut:
        return fail(ctx, QStringLiteral("qpdf timed out"));
    case RunStatus::Stopped:
        return fail(ctx, QStringLiteral("stopped"));
    case RunStatus::Crashed:
        return fail(ctx, QStringLiteral("qpdf crashed"));
    default:
        break;
    }
    if (exitedOk) {
        return fail(ctx, QStringLiteral("qpdf wrote no working copy"));
    }
    support::LogToFile(support::kLogError, "qpdf failed: %s",
                       qUtf8Printable(qpdfMessage(run.output, output)));
    return fail(ctx, qpdfFailure(run.output, input, output));
}

} // namespace ikm::engine
