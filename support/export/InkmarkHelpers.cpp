/*
 * Exposes a C interface of string, path, file and process helpers built on Qt and POSIX calls.
 * Returned char* and wchar_t* strings are allocated with malloc through newString or newWide and
 * released with InkmarkFreeString. A null result means bad input, a failed allocation or a failed
 * conversion. The buffer-filling converters go through decodeStrict and encodeStrict, which reject
 * invalid input. fillBytes and fillWide then return 1 only when the whole result and its
 * terminator fit, and otherwise leave an empty string. Narrow strings are read as UTF-8 unless a
 * function says otherwise, and the OS-version queries return 0.
 */
#include "support/export/InkmarkHelpers.h"

#include "support/Utilities.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

char* newString(const QByteArray& bytes)
{
    // Null when malloc fails; callers pass that straight back to their own caller.
    auto* out = static_cast<char*>(std::malloc(std::size_t(bytes.size()) + 1));
    if (out != nullptr) {
        std::memcpy(out, bytes.constData(), std::size_t(bytes.size()));
        out[bytes.size()] = '\0';
    }
    return out;
}

char* newUtf8(const QString& text)
{
    return newString(text.toUtf8());
}

wchar_t* newWide(const QString& text)
{
    const std::wstring wide = text.toStdWString();
    // wide.size()+1 elements, so the copy below includes the terminator from c_str.
    auto* out = static_cast<wchar_t*>(std::malloc((wide.size() + 1) * sizeof(wchar_t)));
    if (out != nullptr) {
        std::wmemcpy(out, wide.c_str(), wide.size() + 1);
    }
    return out;
}

QString fromUtf8(const char* text)
{
    return QString::fromUtf8(text);
}

QString fromWide(const wchar_t* text)
{
    return QString::fromWCharArray(text);
}

// Strict decoders: a conversion that meets invalid input fails instead of
// quietly inventing replacement characters.
std::optional<QString> decodeStrict(QStringConverter::Encoding encoding, const char* text)
{
    // Stateless, so the whole text is decoded as one input and hasError covers all of it.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString result = decoder(QByteArrayView(text));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return result;
}

std::optional<QByteArray> encodeStrict(QStringConverter::Encoding encoding, const QString& text)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    QByteArray result = encoder(text);
    if (encoder.hasError()) {
        return std::nullopt;
    }
    return result;
}

int fillBytes(const std::optional<QByteArray>& bytes, char* buffer, std::size_t capacity)
{
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    buffer[0] = '\0';
    // A result as long as the capacity is refused, because the terminator would not fit: 5 bytes
    // need a capacity of 6. The buffer was already emptied, so the caller sees an empty string.
    if (!bytes || std::size_t(bytes->size()) >= capacity) {
        return 0;
    }
    // size()+1 also copies the terminator that QByteArray keeps after its data.
    std::memcpy(buffer, bytes->constData(), std::size_t(bytes->size()) + 1);
    return 1;
}

int fillWide(const std::optional<QString>& text, wchar_t* buffer, std::size_t capacity)
{
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    buffer[0] = L'\0';
    if (!text) {
        return 0;
    }
    const std::wstring wide = text->toStdWString();
    // The same capacity rule as fillBytes, counted in wide characters after conversion.
    if (wide.size() >= capacity) {
        return 0;
    }
    std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
    return 1;
}

std::optional<QString> wideText(const wchar_t* text)
{
    return text == nullptr ? std::nullopt : std::optional<QString>(fromWide(text));
}

QString replaceAll(QString text, const QString& oldText, const QString& newText)
{
    if (oldText.isEmpty()) {
        return text;
    }
    qsizetype at = 0;
    // `at` moves past the inserted text, so a newText containing oldText cannot loop: replacing
    // "a" by "aa" in "aa" gives "aaaa".
    while ((at = text.indexOf(oldText, at)) >= 0) {
        text.replace(at, oldText.size(), newText);
        at += newText.size();
    }
    return text;
}

// Slash, backslash, asterisk, quote, question mark, colon, angle brackets and vertical bar,
// refused in Windows file names.
const QString kIllegalChars = QStringLiteral("/\\*\"?:<>|");

// Null when the standard location is unknown. Otherwise it creates location/subFolder and returns
// it with a trailing slash, e.g. subFolder "x" gives ".../x/".
char* folderWithSub(QStandardPaths::StandardLocation location, const char* subFolder)
{
    QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty()) {
        return nullptr;
    }
    if (subFolder != nullptr && *subFolder != '\0') {
        path += QLatin1Char('/') + fromUtf8(subFolder);
    }
    QDir().mkpath(path);
    return newUtf8(path + QLatin1Char('/'));
}

} // namespace

extern "C" {

void InkmarkFreeString(void* text)
{
    std::free(text);
}

char* CPlusReplace(const char* text, const char* oldText, const char* newText)
{
    if (text == nullptr || oldText == nullptr || newText == nullptr) {
        return nullptr;
    }
    // Bytes, not characters: callers may pass any narrow encoding.
    QByteArray result(text);
    const QByteArray from(oldText);
    const QByteArray to(newText);
    // An empty oldText would match at every position, so the text is returned unchanged instead.
    if (!from.isEmpty()) {
        qsizetype at = 0;
        while ((at = result.indexOf(from, at)) >= 0) {
            result.replace(at, from.size(), to);
            at += to.size();
        }
    }
    return newString(result);
}

wchar_t* CPlusReplaceW(const wchar_t* text, const wchar_t* oldText, const wchar_t* newText)
{
    if (text == nullptr || oldText == nullptr || newText == nullptr) {
        return nullptr;
    }
    return newWide(replaceAll(fromWide(text), fromWide(oldText), fromWide(newText)));
}

char* StringTrimLeft(const char* text)
{
    return text == nullptr ? nullptr : newUtf8(ikm::support::StringTrimLeft(fromUtf8(text)));
}

char* StringTrimRight(const char* text)
{
    return text == nullptr ? nullptr : newUtf8(ikm::support::StringTrimRight(fromUtf8(text)));
}

// Each illegal character becomes an underscore, so "a:b?c" gives "a_b_c".
char* FilterCharactersForWindows(const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    QString result = fromUtf8(text);
    for (QChar& c : result) {
        if (kIllegalChars.contains(c)) {
            c = QLatin1Char('_');
        }
    }
    return newUtf8(result);
}

int IsFileNameLegal(const char* name)
{
    if (name == nullptr) {
        return 0;
    }
    const QString text = fromUtf8(name);
    for (const QChar c : text) {
        if (kIllegalChars.contains(c)) {
            return 0;
        }
    }
    return 1;
}

int SD_FileExist(const char* path)
{
    // Only regular files count; a folder, a missing path or null gives 0.
    return path != nullptr && QFileInfo(fromUtf8(path)).isFile() ? 1 : 0;
}

int CreateAllDirectories(const wchar_t* path)
{
    if (path == nullptr) {
        return 0;
    }
    QString folder = fromWide(path);
    // Backslashes become slashes so Windows-style paths work; a path with no separator at all is
    // refused with 0.
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.contains(QLatin1Char('/'))) {
        return 0;
    }
    ikm::support::CreateAllDirectories(folder);
    // Success is judged by the folder existing afterwards, so an already existing folder also
    // gives 1.
    return QFileInfo(folder).isDir() ? 1 : 0;
}

// Only the first parameter is used. Returns 0, EINVAL for a null path, or the errno value of the
// first failure.
int SW_DeleteDirectory(const char* path, int, int, const char*)
{
    if (path == nullptr) {
        return EINVAL;
    }
    QString folder = fromUtf8(path);
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return ikm::support::removeFolderTree(folder);
}

int64_t FileSize(const char* path)
{
    if (path == nullptr) {
        return -1;
    }
    QFile file(fromUtf8(path));
    // -1 for a null path or a file that cannot be opened for reading.
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return file.size();
}

// Sends SIGTERM to the first process of this user whose executable file name contains `name` as a
// substring, skipping this process; 1 once a signal was sent.
int KillProcess(const char* name)
{
    if (name == nullptr || *name == '\0') {
        return 0;
    }
    const QByteArray wanted(name);
    const pid_t self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric || pid <= 0 || pid == self) {
            continue;
        }
        const QByteArray procDir = "/proc/" + entry.toLatin1();
        struct stat st
        {
        };
        // A /proc/PID folder belongs to that process's user, so processes of other users are
        // skipped.
        if (::stat(procDir.constData(), &st) != 0 || st.st_uid != ::getuid()) {
            continue;
        }
        const QString exe = QFile::symLinkTarget(QFile::decodeName(procDir + "/exe"));
        if (exe.isEmpty() || !QFile::encodeName(QFileInfo(exe).fileName()).contains(wanted)) {
            continue;
        }
        // If kill fails, the search goes on with the next process.
        if (::kill(pid, SIGTERM) == 0) {
            return 1;
        }
    }
    return 0;
}

void getDriveTotalFreespace(const char* path, double* totalMiB, double* freeMiB)
{
    double total = 0;
    double free = 0;
    struct statvfs vfs
    {
    };
    // f_bavail counts blocks open to unprivileged users, so the free space can be below what root
    // sees. Both values stay 0 when path is null or statvfs fails.
    if (path != nullptr && ::statvfs(path, &vfs) == 0) {
        constexpr double kMiB = 1048576.0;
        total = double(vfs.f_blocks) * double(vfs.f_frsize) / kMiB;
        free = double(vfs.f_bavail) * double(vfs.f_frsize) / kMiB;
    }
    if (totalMiB != nullptr) {
        *totalMiB = total;
    }
    if (freeMiB != nullptr) {
        *freeMiB = free;
    }
}

void time_t2string(time_t time, char* buffer, size_t capacity)
{
    if (buffer == nullptr || capacity == 0) {
        return;
    }
    buffer[0] = '\0';
    struct tm local
    {
    };
    // strftime returns 0 when the month/day/four-digit-year time text would not fit, and the
    // buffer is then left empty.
    if (::localtime_r(&time, &local) == nullptr ||
        std::strftime(buffer, capacity, "%m/%d/%Y %H:%M:%S", &local) == 0) {
        buffer[0] = '\0';
    }
}

char* GetAppPath(void)
{
    // The /proc/self/exe link gives the real program file; its folder is returned with a trailing
    // slash, or "./" when the link cannot be read.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (exe.isEmpty()) {
        return newUtf8(QStringLiteral("./"));
    }
    return newUtf8(QFileInfo(exe).absolutePath() + QLatin1Char('/'));
}

char* GetSysPath(void)
{
    // A fixed folder, not looked up.
    return newUtf8(QStringLiteral("/usr/bin"));
}

char* GetUserHomeDir(void)
{
    return newUtf8(QDir::homePath());
}

char* GetAppDataPath(const char* subFolder)
{
    return folderWithSub(QStandardPaths::GenericDataLocation, subFolder);
}

char* GetPersonalFolder(const char* subFolder)
{
    return folderWithSub(QStandardPaths::DocumentsLocation, subFolder);
}

int UnicodeToUTF8(const wchar_t* text, char* buffer, size_t capacity)
{
    const auto source = wideText(text);
    // Null text, invalid input or a buffer too small all give 0 and, when the buffer is usable, an
    // empty string in it.
    return fillBytes(source ? encodeStrict(QStringConverter::Utf8, *source) : std::nullopt, buffer,
                     capacity);
}

int UTF8ToUnicode(const char* text, wchar_t* buffer, size_t capacity)
{
    return fillWide(text ? decodeStrict(QStringConverter::Utf8, text) : std::nullopt, buffer,
                    capacity);
}

int UnicodeToMB(const wchar_t* text, char* buffer, size_t capacity)
{
    const auto source = wideText(text);
    // System is the locale's narrow encoding, used by every MB conversion here.
    return fillBytes(source ? encodeStrict(QStringConverter::System, *source) : std::nullopt,
                     buffer, capacity);
}

int MBToUnicode(const char* text, wchar_t* buffer, size_t capacity)
{
    return fillWide(text ? decodeStrict(QStringConverter::System, text) : std::nullopt, buffer,
                    capacity);
}

int UTF8ToMB(const char* text, char* buffer, size_t capacity)
{
    const auto source = text ? decodeStrict(QStringConverter::Utf8, text) : std::nullopt;
    return fillBytes(source ? encodeStrict(QStringConverter::System, *source) : std::nullopt,
                     buffer, capacity);
}

int MBToUTF8(const char* text, char* buffer, size_t capacity)
{
    const auto source = text ? decodeStrict(QStringConverter::System, text) : std::nullopt;
    return fillBytes(source ? encodeStrict(QStringConverter::Utf8, *source) : std::nullopt, buffer,
                     capacity);
}

char* unicodeToUTF8(const wchar_t* text)
{
    const auto source = wideText(text);
    const auto bytes = source ? encodeStrict(QStringConverter::Utf8, *source) : std::nullopt;
    // Null on null or unconvertible input or a failed allocation; the caller frees the result with
    // InkmarkFreeString.
    return bytes ? newString(*bytes) : nullptr;
}

wchar_t* utf8ToUnicode(const char* text)
{
    const auto source = text ? decodeStrict(QStringConverter::Utf8, text) : std::nullopt;
    return source ? newWide(*source) : nullptr;
}

char* unicodeToMb(const wchar_t* text)
{
    const auto source = wideText(text);
    const auto bytes = source ? encodeStrict(QStringConverter::System, *source) : std::nullopt;
    return bytes ? newString(*bytes) : nullptr;
}

wchar_t* MbToUnicode(const char* text)
{
    const auto source = text ? decodeStrict(QStringConverter::System, text) : std::nullopt;
    return source ? newWide(*source) : nullptr;
}

// Each of these Windows-version queries returns 0.
int is_xp_os(void)
{
    return 0;
}

int is_vista_os(void)
{
    return 0;
}

int is_win7_os(void)
{
    return 0;
}

int is_win8_os(void)
{
    return 0;
}

int is_vista_os_plus(void)
{
    return 0;
}

int is_os_64bit(void)
{
    return 0;
}

} // extern "C"
