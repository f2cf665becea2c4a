#include "engine/OutputNaming.h"

#include "support/Utilities.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace ikm::engine {

namespace {

QString withoutTrailingSeparators(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    return folder;
}

// True when writing `output` would replace or alias the file `source`: the
// same spelling, the same path once "." / ".." / links are resolved, or the
// same file on disk (hard links, case-insensitive file systems).
bool sameFile(const QString& output, const QString& source)
{
    if (output == source) {
        return true;
    }
    const QFileInfo out(output);
    const QFileInfo src(source);
    if (QDir::cleanPath(out.absoluteFilePath()) == QDir::cleanPath(src.absoluteFilePath())) {
        return true;
    }
    if (!out.exists() || !src.exists()) {
        return false;
    }
    if (out.canonicalFilePath() == src.canonicalFilePath()) {
        return true;
    }
#ifdef Q_OS_UNIX
    struct stat a
    {
    };
    struct stat b
    {
    };
    if (::stat(QFile::encodeName(output).constData(), &a) == 0 &&
        ::stat(QFile::encodeName(source).constData(), &b) == 0) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
#endif
    return false;
}

} // namespace

Result<OutputLocation> GetOutputFolderAndName(const QString& source,
                                              const config::Preferences& prefs)
{
    const qsizetype slash = source.lastIndexOf(QLatin1Char('/'));
    const QString fileName = source.mid(slash + 1);
    if (fileName.isEmpty()) {
        return Result<OutputLocation>::failure(QStringLiteral("no file name in the source path"));
    }

    OutputLocation location;
    if (prefs.OutputFolderOpts == 1) {
        location.folder = withoutTrailingSeparators(prefs.OutputFolderPath);
        if (location.folder.isEmpty()) {
            return Result<OutputLocation>::failure(QStringLiteral("no output folder set"));
        }
    } else if (slash < 0) {
        location.folder = QStringLiteral(".");
    } else {
        // The root folder stays empty so that path() gives "/name.pdf".
        location.folder = source.left(slash);
    }

    // A leading dot (".profile") is part of the name, not an extension.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString baseName = dot > 0 ? fileName.left(dot) : fileName;
    location.name = baseName;
    if (prefs.OutputFileNameOpts == 1) {
        // The suffix is typed by the user; it must not lead out of the folder.
        if (prefs.OutputFileNameSuffix.contains(QLatin1Char('/')) ||
            prefs.OutputFileNameSuffix.contains(QChar(0))) {
            return Result<OutputLocation>::failure(
                QStringLiteral("invalid output file name suffix"));
        }
        location.name += prefs.OutputFileNameSuffix;
    }

    if (sameFile(location.path(), source)) {
        return Result<OutputLocation>::failure(QStringLiteral("output would overwrite the source"));
    }
    if (prefs.OutputFolderOpts == 1 && !QFileInfo::exists(location.folder)) {
        support::CreateAllDirectories(location.folder);
    }
    return location;
}

} // namespace ikm::engine
