#include "support/AtomicFile.h"

#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace ikm::support {

namespace {

Result<void> writeFailure(const QString& what, const QString& why)
{
    return Result<void>::failure(QStringLiteral("could not write the %1: %2").arg(what, why));
}

Result<void> writeFailure(const QString& what, int error, const QSaveFile& file)
{
    // QSaveFile keeps a write error's code but reports "Unknown error";
    // errno still tells a full disk from other failures.
    return writeFailure(what, error != 0 ? qt_error_string(error) : file.errorString());
}

// False only when the file system reports data it could not store.
bool syncToDisk(QSaveFile& file)
{
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0) {
        return errno == EINVAL || errno == ENOTSUP; // no sync here, nothing lost
    }
#else
    Q_UNUSED(file);
#endif
    return true;
}

} // namespace

Result<void> commitSaveFile(QSaveFile& file, const QString& what)
{
    errno = 0;
    if (!file.flush() || !syncToDisk(file)) {
        const int error = errno;
        file.cancelWriting();
        return writeFailure(what, error, file);
    }
    if (!file.commit()) {
        return writeFailure(what, file.errorString());
    }
    return {};
}

Result<void> writeFileAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    const QString what = QStringLiteral("file");
    if (!file.open(QIODevice::WriteOnly)) {
        return writeFailure(what, file.errorString());
    }
    errno = 0;
    if (file.write(data) != data.size()) {
        const int error = errno;
        file.cancelWriting();
        return writeFailure(what, error, file);
    }
    return commitSaveFile(file, what);
}

} // namespace ikm::support
