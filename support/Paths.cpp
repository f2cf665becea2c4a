/*
 * Resolves the program's folders: the user's profile and documents folders, the read-only data
 * folder, a private temporary folder and external tools. The profile and personal lookups share
 * userFolder. It checks a mutex-guarded pair of overrides, then an environment value, then a
 * standard location, then a folder beside the program, and creates whichever it picks. The preview
 * and original-page folders are named under privateTempFolder. It prefers the runtime folder,
 * falls back to a per-user folder in the temporary directory, and checks the result's type, owner
 * and mode before returning it.
 */
#include "support/Paths.h"

#include "support/Utilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace ikm::support {

namespace {

const QString kFolderName = QStringLiteral("Inkmark");

// Paths set by the override setters; an empty one means not set, so clearing is done by setting an
// empty path.
struct Overrides
{
    std::mutex mutex;
    QString profile;
    QString personal;
};

Overrides& overrides()
{
    static Overrides instance;
    return instance;
}

QString fallbackFolder()
{
    return GetExePath() + QStringLiteral("/Profile");
}

QString created(const QString& path)
{
    CreateAllDirectories(path);
    return path;
}

void setOverride(QString Overrides::*member, const QString& path)
{
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    o.*member = path;
}

// The override, else `fromEnv`, else "<standard location>/Inkmark", else the
// "Profile" folder beside the program; created in every case.
QString userFolder(QString Overrides::*member, const QString& fromEnv,
                   QStandardPaths::StandardLocation location)
{
    {
        Overrides& o = overrides();
        std::lock_guard lock(o.mutex);
        // Only a non-empty override wins; otherwise the lock is dropped and the later sources are
        // tried.
        if (!(o.*member).isEmpty()) {
            return created(o.*member);
        }
    }
    if (!fromEnv.isEmpty()) {
        return created(fromEnv);
    }
    const QString base = QStandardPaths::writableLocation(location);
    // Example: a documents location of /home/me/Documents gives /home/me/Documents/Inkmark; an
    // empty standard location gives "<program folder>/Profile".
    return created(base.isEmpty() ? fallbackFolder() : base + QLatin1Char('/') + kFolderName);
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Creates `path` with mode 0700, or accepts an existing one only when it is a
// real folder of ours; group/other permissions on it are removed.
Result<QString> ensurePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is let through so that an existing entry is judged by the lstat checks below rather
    // than refused outright.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return Result<QString>::failure(
            QStringLiteral("cannot create the temporary folder %1: %2").arg(path, errnoText()));
    }
    struct stat st
    {
    };
    // lstat, not stat, so a symbolic link at the path is seen as a link, not as the folder it
    // points at.
    if (::lstat(native.constData(), &st) != 0) {
        return Result<QString>::failure(
            QStringLiteral("cannot inspect the temporary folder %1: %2").arg(path, errnoText()));
    }
    if (S_ISLNK(st.st_mode)) {
        return Result<QString>::failure(
            QStringLiteral("the temporary folder %1 is a symbolic link").arg(path));
    }
    if (!S_ISDIR(st.st_mode)) {
        return Result<QString>::failure(
            QStringLiteral("the temporary folder %1 is not a folder").arg(path));
    }
    if (st.st_uid != ::geteuid()) {
        return Result<QString>::failure(
            QStringLiteral("the temporary folder %1 belongs to another user").arg(path));
    }
    // Only the permission bits are compared: a mode of 0755 is tightened to 0700, and a mode
    // already at 0700 skips chmod.
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        return Result<QString>::failure(
            QStringLiteral("cannot make the temporary folder %1 private: %2")
                .arg(path, errnoText()));
    }
    return path;
}

bool usableRuntimeDir(const QString& dir)
{
    // An empty or relative value is rejected, as is a path that is not a folder, is not owned by
    // the effective user, or is not writable and searchable; the caller then uses the temporary
    // directory.
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) {
        return false;
    }
    struct stat st
    {
    };
    const QByteArray native = QFile::encodeName(dir);
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && ::access(native.constData(), W_OK | X_OK) == 0;
}

QString subFolderOfPrivate(const QString& name)
{
    const auto base = privateTempFolder();
    // Empty when the private folder is refused; the delete helpers below test for that before
    // touching anything.
    return base ? base.value() + QLatin1Char('/') + name : QString();
}

} // namespace

QString GetAppDataFolder()
{
    const QString fromEnv = qEnvironmentVariable("INKMARK_PROFILE");
    return userFolder(&Overrides::profile, fromEnv, QStandardPaths::GenericDataLocation);
}

void setProfileFolderOverride(const QString& path)
{
    setOverride(&Overrides::profile, path);
}

QString GetPersonalFolder()
{
    return userFolder(&Overrides::personal, QString(), QStandardPaths::DocumentsLocation);
}

void setPersonalFolderOverride(const QString& path)
{
    setOverride(&Overrides::personal, path);
}

QString GetExePath()
{
    // Without an application object applicationDirPath cannot be asked, so the current folder "."
    // is returned.
    if (QCoreApplication::instance() == nullptr) {
        return QStringLiteral(".");
    }
    const QString dir = QCoreApplication::applicationDirPath();
    return dir.isEmpty() ? QStringLiteral(".") : dir;
}

QString dataFolderFor(const QString& programFolder)
{
    // A locales folder beside the program wins; the IKM_DATA_FROM_BIN path relative to it is tried
    // only otherwise.
    if (QFileInfo(programFolder + QStringLiteral("/locales")).isDir()) {
        return programFolder;
    }
    const QString installed =
        QDir::cleanPath(programFolder + QLatin1Char('/') + QStringLiteral(IKM_DATA_FROM_BIN));
    return QFileInfo(installed).isDir() ? installed : programFolder;
}

QString dataFolder()
{
    return dataFolderFor(GetExePath());
}

QString templateFolderOf(const QString& profileFolder)
{
    return profileFolder + QStringLiteral("/templates");
}

Result<QString> privateTempFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (usableRuntimeDir(runtime)) {
        return ensurePrivateFolder(runtime + QStringLiteral("/inkmark"));
    }
    // The effective uid in the name gives each user a folder of their own in a shared temporary
    // directory, e.g. <tmp>/inkmark-1000.
    return ensurePrivateFolder(QDir::tempPath() + QStringLiteral("/inkmark-%1").arg(::geteuid()));
}

QString previewTempFolder()
{
    return subFolderOfPrivate(kFolderName);
}

QString origPageTempFolder()
{
    return subFolderOfPrivate(kFolderName + QStringLiteral("_orig"));
}

void DeleteTmpPreviewFolder()
{
    const QString folder = previewTempFolder();
    if (!folder.isEmpty()) {
        DeleteFolder(folder);
    }
}

void DeleteOrigPDFtoPngFolder()
{
    const QString folder = origPageTempFolder();
    if (!folder.isEmpty()) {
        DeleteFolder(folder);
    }
}

QString findTool(const QString& besideProgram, const QString& name)
{
    if (!besideProgram.isEmpty()) {
        const QFileInfo beside(GetExePath() + QLatin1Char('/') + besideProgram);
        // A file beside the program counts only when it is also executable; otherwise PATH is
        // searched for `name`.
        if (beside.isFile() && beside.isExecutable()) {
            return beside.absoluteFilePath();
        }
    }
    return name.isEmpty() ? QString() : QStandardPaths::findExecutable(name);
}

} // namespace ikm::support
