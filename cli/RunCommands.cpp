#include "cli/RunCommands.h"

#include "cli/Commands.h"
#include "cli/HeadlessSession.h"
#include "cli/StopSignal.h"
#include "config/JobContext.h"
#include "config/Preferences.h"
#include "config/TemplateCatalogue.h"
#include "engine/BatchJobs.h"
#include "engine/Previews.h"
#include "engine/SourcePreparation.h"
#include "pdf/Reasons.h"
#include "render/RasterWatermark.h"
#include "support/Log.h"
#include "support/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <unistd.h>

namespace ikm::cli {

namespace {

int failFile(QTextStream& err, const QString& file, const QString& reason)
{
    err << "inkmark-cli: " << file << ": " << reason << '\n';
    err.flush();
    return kExitFailed;
}

// Reasons may quote a tool's output; a result line must stay one line.
QString oneLine(const QString& text)
{
    return text.simplified();
}

// The template to draw: --template, else the selection remembered in
// config.ini as the GUI would restore it. Only names the catalogue lists are
// accepted, so a name can never lead outside the template folder.
Result<QString> chooseTemplate(const config::ProfileSession& session, const QString& requested)
{
    config::TemplateCatalogue catalogue(session.templateFolder(), session.configIni());
    catalogue.LoadTemplates();
    if (requested.isEmpty()) {
        const QString remembered = catalogue.GetSelectedTempName();
        if (remembered.isEmpty()) {
            return Result<QString>::failure(
                QStringLiteral("the profile has no template; add one or name it with --template"));
        }
        return remembered;
    }
    if (!catalogue.GetTemplateNames().contains(requested)) {
        return Result<QString>::failure(QStringLiteral("unknown template \"%1\"").arg(requested));
    }
    return requested;
}

// Opens the profile and picks the template; the reason is a usage error.
Result<QString> startWithTemplate(HeadlessSession& session, const Options& options)
{
    if (Result<> started = session.start(options.profile); !started) {
        return Result<QString>::failure(started.reason());
    }
    return chooseTemplate(*session, options.templateName);
}

// The command line's output options replace the stored ones for this run only.
void applyOverrides(const Options& options, config::Preferences& prefs)
{
    if (options.pages) {
        prefs.OutputFormat = *options.pages;
    }
    if (!options.outputDir.isEmpty()) {
        prefs.OutputFolderOpts = 1;
        prefs.OutputFolderPath = QDir::cleanPath(QFileInfo(options.outputDir).absoluteFilePath());
    }
    if (options.suffix) {
        prefs.OutputFileNameOpts = 1;
        prefs.OutputFileNameSuffix = *options.suffix;
    }
}

// A one-line bar on standard error, redrawn in place.
class ProgressBar
{
public:
    ProgressBar(QTextStream& err, bool enabled) : m_err(err), m_enabled(enabled) {}

    void update(int done, int total)
    {
        if (!m_enabled || total <= 0) {
            return;
        }
        constexpr int kWidth = 30;
        const int filled = done * kWidth / total;
        m_err << '\r' << '[' << QString(filled, u'#') << QString(kWidth - filled, u' ') << "] "
              << done << '/' << total;
        m_err.flush();
        m_shown = true;
    }

    // Clears the bar so the result lines start on a clean line.
    void finish()
    {
        if (m_shown) {
            m_err << "\r\033[K";
            m_err.flush();
            m_shown = false;
        }
    }

private:
    QTextStream& m_err;
    bool m_enabled = false;
    bool m_shown = false;
};

// The first line of --password-file's file, or of standard input for "-".
Result<QString> readPassword(const QString& path)
{
    QFile file;
    const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                     : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        return Result<QString>::failure(
            QStringLiteral("cannot read the password file: %1").arg(file.errorString()));
    }
    QByteArray line = file.readLine(64 * 1024);
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    if (line.isEmpty()) {
        return Result<QString>::failure(QStringLiteral("the password file holds no password"));
    }
    return QString::fromUtf8(line);
}

// The sources --files-from names: one path a line, blank lines skipped and a
// line end of "\r\n" (a list written on Windows) taken as "\n".
Result<QStringList> readFileList(const QString& path)
{
    QFile file;
    const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                     : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    const auto unreadable = [&path, &file] {
        return Result<QStringList>::failure(
            QStringLiteral("cannot read the file list %1: %2").arg(path, file.errorString()));
    };
    if (!opened) {
        return unreadable();
    }
    // All at once: a pipe has no end to ask for until it is read dry.
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return unreadable();
    }
    QStringList sources;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        // Paths are decoded as the arguments are; a line of spaces is blank.
        if (!line.trimmed().isEmpty()) {
            sources << QFile::decodeName(line);
        }
    }
    return sources;
}

// The FILE arguments, then the paths of --files-from in their order.
Result<QStringList> collectSources(const Options& options)
{
    QStringList sources = options.files;
    if (!options.filesFrom.isEmpty()) {
        const Result<QStringList> listed = readFileList(options.filesFrom);
        if (!listed) {
            return listed;
        }
        sources << listed.value();
    }
    if (sources.isEmpty()) {
        return Result<QStringList>::failure(
            QStringLiteral("no FILE given and the file list %1 names none").arg(options.filesFrom));
    }
    return sources;
}

// What a user can do about a reason, where the command line offers a way.
QString withHint(const QString& reason)
{
    if (reason == pdf::reasonPasswordRequired()) {
        return reason + QStringLiteral(" (give it with --password-file)");
    }
    return reason;
}

// --quiet leaves out the files that went well, whatever the format.
bool isShown(const engine::FileReport& report, const Options& options)
{
    return !options.quiet || !report.ok;
}

// One file's result as --json and --json-lines print it.
QJsonObject reportObject(const engine::FileReport& report)
{
    QJsonObject entry;
    entry.insert(QStringLiteral("source"), report.source);
    entry.insert(QStringLiteral("status"),
                 report.ok ? QStringLiteral("ok") : QStringLiteral("failed"));
    entry.insert(QStringLiteral("output"), report.ok ? QJsonValue(report.output) : QJsonValue());
    entry.insert(QStringLiteral("reason"),
                 report.ok ? QJsonValue() : QJsonValue(oneLine(withHint(report.reason))));
    return entry;
}

// A --json-lines line, flushed at once so a reader of the pipe sees each file
// as it ends.
void printJsonLine(const engine::FileReport& report, QTextStream& out)
{
    out << QString::fromUtf8(QJsonDocument(reportObject(report)).toJson(QJsonDocument::Compact))
        << '\n';
    out.flush();
}

// The results printed once the batch is over (not for --json-lines, whose
// lines went out as the files ended).
void printReports(const std::vector<engine::FileReport>& reports, const Options& options,
                  QTextStream& out)
{
    if (options.json) {
        QJsonArray array;
        for (const engine::FileReport& report : reports) {
            if (isShown(report, options)) {
                array.append(reportObject(report));
            }
        }
        out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    } else {
        for (const engine::FileReport& report : reports) {
            if (report.ok) {
                if (!options.quiet) {
                    out << "ok " << report.source << " -> " << report.output << '\n';
                }
            } else {
                out << "failed " << report.source << ": " << oneLine(withHint(report.reason))
                    << '\n';
            }
        }
    }
    out.flush();
}

// True when writing `output` would replace `source` (also through a link).
bool isSameFile(const QString& output, const QString& source)
{
    const QFileInfo out(output);
    const QFileInfo src(source);
    if (out.exists() && src.exists()) {
        return out.canonicalFilePath() == src.canonicalFilePath();
    }
    return QDir::cleanPath(out.absoluteFilePath()) == QDir::cleanPath(src.absoluteFilePath());
}

// Rasterises the first page of `source` into `pageImage`. A source the
// rasteriser cannot read itself (one that needs a password, or one qpdf
// must repair) is read through a decrypted, repaired working copy in the
// private folder, which is removed again.
Result<void> rasteriseFirstPage(const QString& source, const QString& pageImage,
                                const QString& password, const QString& tempFolder,
                                const std::atomic<bool>* stop)
{
    engine::RasteriserOptions rasteriser;
    rasteriser.stop = stop;
    if (engine::PDFToPng(source, pageImage, rasteriser)) {
        return {};
    }
    if (stop->load()) {
        return Result<void>::failure(QStringLiteral("stopped"));
    }
    engine::JobDefaults defaults;
    defaults.tempFolder = tempFolder;
    defaults.password = password;
    config::JobContext ctx = engine::makeJobContext(defaults, {}, {}, stop, false);
    const int prepared = engine::DecryptPdfAndModifyPdfVersion(source, ctx);
    const bool drawn =
        prepared == 0 && engine::PDFToPng(ctx.workingCopyPath, pageImage, rasteriser);
    if (!ctx.workingCopyPath.isEmpty()) {
        QFile::remove(ctx.workingCopyPath);
    }
    if (prepared != 0) {
        return Result<void>::failure(ctx.reason);
    }
    if (!drawn) {
        return Result<void>::failure(stop->load()
                                         ? QStringLiteral("stopped")
                                         : QStringLiteral("cannot rasterise the first page"));
    }
    return {};
}
} // namespace

int runWatermark(const Options& options, QTextStream& out, QTextStream& err)
{
    // Before the profile is opened: a bad list is a usage error that leaves it alone.
    const Result<QStringList> sources = collectSources(options);
    if (!sources) {
        return refuseCommand(err, sources.reason());
    }
    HeadlessSession session;
    const Result<QString> templateName = startWithTemplate(session, options);
    if (!templateName) {
        return refuseCommand(err, templateName.reason());
    }

    engine::BatchRequest request;
    if (!options.passwordFile.isEmpty()) {
        const Result<QString> password = readPassword(options.passwordFile);
        if (!password) {
            return refuseCommand(err, password.reason());
        }
        request.defaults.password = password.value();
    }
    request.sources = sources.value();
    request.defaults.templateFolder = session->templateFolder();
    request.templateName = templateName.value();
    config::GetConfFromXml(session->profileFolder(), request.prefs);
    applyOverrides(options, request.prefs);
    request.jobs = options.jobs; // 0: one per processor
    request.defaults.imageScaleFactor = engine::initImageScaleFactor();

    const StopSignalGuard stop;
    ProgressBar bar(err, !options.quiet && isatty(STDERR_FILENO) == 1);
    const auto fileEnded = [&](int done, int total, const engine::FileReport& report) {
        if (options.jsonLines && isShown(report, options)) {
            bar.finish(); // the line must not land on the bar when both go to a terminal
            printJsonLine(report, out);
        }
        bar.update(done, total);
    };
    const std::vector<engine::FileReport> reports =
        engine::runBatch(request, fileEnded, stop.flag());
    bar.finish();

    if (!options.jsonLines) {
        printReports(reports, options, out);
    }
    const bool allOk = std::all_of(reports.begin(), reports.end(),
                                   [](const engine::FileReport& r) { return r.ok; });
    return allOk ? kExitOk : kExitFailed;
}

int runPreview(const Options& options, QTextStream& /*out*/, QTextStream& err)
{
    const QString& source = options.previewSource;
    const QString& output = options.previewOutput;
    if (isSameFile(output, source)) {
        return refuseCommand(err, QStringLiteral("output would overwrite the source"));
    }
    HeadlessSession session;
    const Result<QString> templateName = startWithTemplate(session, options);
    if (!templateName) {
        return refuseCommand(err, templateName.reason());
    }
    if (!QFileInfo(source).isFile()) {
        return failFile(err, source, QStringLiteral("no such file"));
    }
    const Result<QString> tempFolder = support::privateTempFolder();
    if (!tempFolder) {
        return failFile(err, source, tempFolder.reason());
    }
    if (engine::rasteriserPath().isEmpty()) {
        return failFile(err, source, QStringLiteral("no PDF rasteriser found (pdftoppm)"));
    }

    QString password;
    if (!options.passwordFile.isEmpty()) {
        const Result<QString> read = readPassword(options.passwordFile);
        if (!read) {
            return refuseCommand(err, read.reason());
        }
        password = read.value();
    }

    // A page image of our own, not the GUI's cached one, which may be stale.
    const StopSignalGuard stop;
    const QString pageImage = engine::newPageImagePath(tempFolder.value());
    if (auto page =
            rasteriseFirstPage(source, pageImage, password, tempFolder.value(), stop.flag());
        !page) {
        return failFile(err, source, oneLine(withHint(page.reason())));
    }

    config::JobContext ctx;
    config::GetConfFromXml(session->profileFolder(), ctx.prefs);
    ctx.templateFolder = session->templateFolder();
    ctx.templateName = templateName.value();
    ctx.stopRequested = stop.flag();
    // The page image's pixels per point, which both places the layers as the
    // PDF output does and sizes image layers as a run would.
    ctx.imageScaleFactor = engine::initImageScaleFactor();
    const int result = render::DoWatermark(ctx, render::kWriteToFile, pageImage, output, nullptr);
    support::LogToFile(support::kLogInfo, "preview %s, res %d", qUtf8Printable(pageImage), result);
    QFile::remove(pageImage);
    if (result != 0) {
        return failFile(err, output, oneLine(ctx.reason));
    }
    return kExitOk;
}

} // namespace ikm::cli
