/*
 * Checks that writeFileAtomically replaces a file whole, and that a failure comes back as a Result
 * with a reason. While a FileSizeLimit scope makes writes fail with "File too large", the old
 * contents must stay intact and no temporary file may remain. IniFile writes are checked for the
 * same outcome.
 */
#include "support/AtomicFile.h"
#include "support/IniFile.h"

#include "common/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm::support;
using ikm::Result;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& dir)
{
    // Hidden is included so a leftover dot-named temporary would be listed. Dot and dot-dot are
    // excluded, so a clean folder lists only the target.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

struct DiskFullCase
{
    const char* name;
    int size; // bytes written; the limit is 1000
};

class AtomicWriteOnFullDisk : public ::testing::TestWithParam<DiskFullCase>
{
};

} // namespace

TEST(AtomicFile, WritesAndReplaces)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    ASSERT_TRUE(writeFileAtomically(path, "first").ok());
    ASSERT_TRUE(writeFileAtomically(path, "second").ok());
    EXPECT_EQ(readAll(path), QByteArray("second"));
    // Only a.txt remains, so replacing the file left no temporary next to it.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("a.txt")});
}

TEST(AtomicFile, MissingFolderIsAFailureWithAReason)
{
    QTemporaryDir dir;
    const auto r = writeFileAtomically(dir.filePath(QStringLiteral("no/such/a.txt")), "x");
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.reason().startsWith(QLatin1String("could not write the file")))
        << qPrintable(r.reason());
}

// Small files stay in Qt's write buffer until the commit; only a flush that
// is checked notices that they did not fit.
TEST_P(AtomicWriteOnFullDisk, KeepsTheOldFileAndLeavesNoTemporary)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.xml"));
    ASSERT_TRUE(writeFileAtomically(path, "old").ok());
    // Both sizes exceed the 1000-byte limit; one is small enough to stay buffered, the other is
    // not.
    const QByteArray data(GetParam().size, 'x');
    Result<void> r;
    {
        // The limit applies only inside this block and has ended before the file is read back
        // below.
        FileSizeLimit limit(1000);
        r = writeFileAtomically(path, data);
    }
    EXPECT_FALSE(r.ok());
    // The reason carries the system's error text, which must name the size failure.
    EXPECT_TRUE(r.reason().contains(QLatin1String("File too large"))) << qPrintable(r.reason());
    EXPECT_EQ(readAll(path), QByteArray("old"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("settings.xml")});
}

INSTANTIATE_TEST_SUITE_P(Sizes, AtomicWriteOnFullDisk,
                         ::testing::Values(DiskFullCase{"BufferedOnly", 3000},
                                           DiskFullCase{"BeyondTheBuffer", 200000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicFile, IniWriteOnFullDiskKeepsTheFile)
{
    QTemporaryDir dir;
    IniFile ini(dir.filePath(QStringLiteral("config.ini")));
    ASSERT_TRUE(
        ini.writeString(QStringLiteral("General"), QStringLiteral("lang"), QStringLiteral("de")));
    const QByteArray before = readAll(ini.path());
    {
        // 64 bytes cannot hold the 500-character value, so the rewrite fails.
        FileSizeLimit limit(64);
        EXPECT_FALSE(ini.writeString(QStringLiteral("General"), QStringLiteral("template"),
                                     QString(500, QLatin1Char('7'))));
    }
    // The file is byte-equal to the copy taken before the failed write.
    EXPECT_EQ(readAll(ini.path()), before);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("config.ini")});
}
