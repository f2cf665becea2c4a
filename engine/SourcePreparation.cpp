#include "engine/SourcePreparation.h"

#include "engine/JobTag.h"
#include "support/ConsoleRunner.h"
#include "support/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <mutex>

namespace ikm::engine {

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

// qpdf reports "qpdf: <file>: <message>" or "WARNING: <file>: <message>";
// the caller knows the file, so keep the message of the first error line.
QString qpdfReason(const QByteArray& output, const QStringList& paths)
{
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
    QString chosen;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("qpdf: "))) {
            chosen = line.mid(6);
            break;
        }
        if (chosen.isEmpty() && !line.isEmpty()) {
            chosen = line;
        }
    }
    for (const QString& path : paths) {
        const QString prefix = path + QLatin1String(": ");
        if (chosen.startsWith(prefix)) {
            chosen = chosen.mid(prefix.size());
        }
        chosen.replace(QLatin1String(" ") + path, QString());
    }
    if (chosen.startsWith(QLatin1String("WARNING: "))) {
        chosen = chosen.mid(9);
    }
    return chosen.isEmpty() ? QStringLiteral("qpdf failed") : chosen;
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

    // Absolute paths: a name starting with "-" must never read as an option.
    const QString input = sourceInfo.absoluteFilePath();
    const QString output = QFileInfo(ctx.workingCopyPath).absoluteFilePath();
    // --decrypt: a file with only an owner password opens without one, and
    // the copy must be unencrypted so that it can be modified.
    const QStringList arguments{QStringLiteral("--decrypt"), QStringLiteral("--force-version=1.4"),
                                input, output};

    CRedirector runner;
    if (!runner.Open(program, arguments)) {
        return fail(ctx, QStringLiteral("qpdf could not be started"));
    }
    const RunStatus status = runner.WaitForConsoleTerminate(ctx.qpdfTimeoutMs, ctx.stopRequested);

    // qpdf exits with 3 when it wrote the file but had warnings.
    const bool exitedOk =
        status == RunStatus::Finished && (runner.exitCode() == 0 || runner.exitCode() == 3);
    if (exitedOk && isComplete(output)) {
        ctx.reason.clear();
        return 0;
    }
    const bool cutOff = exitedOk && QFileInfo(output).isFile();
    QFile::remove(output);
    if (cutOff) {
        return fail(ctx, QStringLiteral("qpdf wrote an incomplete working copy (disk full?)"));
    }

    switch (status) {
    case RunStatus::TimedOut:
        return fail(ctx, QStringLiteral("qpdf timed out"));
    case RunStatus::Stopped:
        return fail(ctx, QStringLiteral("stopped"));
    case RunStatus::Crashed:
        return fail(ctx, QStringLiteral("qpdf crashed"));
    default:
        break;
    }
    const QByteArray log = runner.output();
    if (runner.exitCode() == 0 || runner.exitCode() == 3) {
        return fail(ctx, QStringLiteral("qpdf wrote no working copy"));
    }
    if (log.contains("invalid password")) {
        return fail(ctx, QStringLiteral("password required"));
    }
    if (!hasPdfHeader(input)) {
        return fail(ctx, QStringLiteral("not a PDF"));
    }
    return fail(ctx, qpdfReason(log, {input, output, source}));
}

} // namespace ikm::engine
