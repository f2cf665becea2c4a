#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace ikm::fuzz {

// A private folder for the whole run; every input overwrites the same files.
// Memory-backed where there is one: saving syncs the file, which on a disk
// would slow the fuzzer to a crawl.
inline QString scratchFolder()
{
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/ikm-fuzz-XXXXXX")
                                 : QString());
    if (!dir.isValid()) {
        std::abort();
    }
    return dir.path();
}

inline QString writeScratch(const QString& name, const std::uint8_t* data, std::size_t size)
{
    const QString path = scratchFolder() + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size)) {
        std::abort();
    }
    return path;
}

// Bytes taken from the input as text (invalid UTF-8 becomes U+FFFD, as in a real caller).
inline QString text(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// A broken promise of the code under test: stop so that libFuzzer keeps the input.
inline void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace ikm::fuzz
