#include "support/Utilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace ikm::support {

namespace {

bool isTrimmed(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\t');
}

// Depth first; remembers the first failure but goes on with the rest.
void removeTree(const QByteArray& path, int& firstError)
{
    const auto fail = [&firstError] {
        if (firstError == 0) {
            firstError = errno;
        }
    };
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0) {
        fail();
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.constData()) != 0) {
            fail();
        }
        return;
    }
    // A folder without write or search permission cannot be emptied; this is
    // our counterpart of clearing the read-only attribute.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) {
        ::chmod(path.constData(), (st.st_mode & 07777) | S_IRWXU);
    }
    const QDir dir(QFile::decodeName(path));
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QByteArray prefix = path + '/';
    for (const QString& name : names) {
        removeTree(prefix + QFile::encodeName(name), firstError);
    }
    if (::rmdir(path.constData()) != 0) {
        fail();
    }
}

} // namespace

int removeFolderTree(const QString& path)
{
    // "link/" would make lstat follow the link, so trailing separators go;
    // the file-system root is never a folder we own.
    QByteArray native = QFile::encodeName(path);
    while (native.endsWith('/')) {
        native.chop(1);
    }
    if (native.isEmpty()) {
        return EINVAL;
    }
    int firstError = 0;
    removeTree(native, firstError);
    return firstError;
}

void CreateAllDirectories(const QString& path)
{
    if (path.isEmpty()) {
        return;
    }
    QDir().mkpath(path);
}

int DeleteFolder(const QString& path)
{
    (void)removeFolderTree(path);
    return 1;
}

QString StringTrimLeft(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && isTrimmed(text.at(start))) {
        ++start;
    }
    return text.mid(start);
}

QString StringTrimRight(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && isTrimmed(text.at(end - 1))) {
        --end;
    }
    return text.left(end);
}

QString StringTrim(const QString& text)
{
    return StringTrimRight(StringTrimLeft(text));
}

std::string unicodeToUTF8(const QString& text)
{
    return text.toStdString();
}

} // namespace ikm::support
