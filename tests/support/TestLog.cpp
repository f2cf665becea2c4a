/*
 * Checks the logging functions: InitLog4cplus opens a log file at a given path, LogToFile writes
 * printf-style messages with a numeric level code, and ShutdownLog4cplus closes it, after which
 * each test reads the file back line by line. Every line must match kLine, whose two groups give
 * the level word and the message. The tests cover the mapping of level codes, silence outside
 * start and shutdown, cutting long messages, rollover into one backup and whole lines from two
 * threads.
 */
#include "support/Log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace ikm::support;

namespace {

class LogTest : public ::testing::Test
{
protected:
    // Shutting down here also covers tests that stop at a failed ASSERT before their own shutdown.
    void TearDown() override { ShutdownLog4cplus(); }

    // The log goes into a subfolder that does not exist beforehand; the tests expect the file to
    // appear there once logging has started.
    QString logPath() const { return m_dir.filePath(QStringLiteral("sub/log.txt")); }

    QStringList lines() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // SkipEmptyParts drops the empty piece after the last newline, so the count equals the
        // number of messages.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir m_dir;
};

// "%d{%m/%d/%y %H:%M:%S.%q} - %p %m %n"
const QRegularExpression
    kLine(QStringLiteral(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d - (INFO|WARN|ERROR) (.*) $)"));

} // namespace

TEST_F(LogTest, LevelCodesMapToLibraryLevels)
{
    struct Case
    {
        int code;
        const char* level; // nullptr: not written
    };
    // Sampled codes: 16 and below, down to -7, give ERROR; 24 gives WARN; 17, 32 and 47 give INFO;
    // 48 and 100 are not written at all.
    const Case cases[] = {
        {32, "INFO"}, {24, "WARN"}, {16, "ERROR"}, {0, "ERROR"},   {-7, "ERROR"},
        {17, "INFO"}, {47, "INFO"}, {48, nullptr}, {100, nullptr},
    };
    InitLog4cplus(logPath());
    for (const Case& c : cases) {
        LogToFile(c.code, "code %d", c.code);
    }
    ShutdownLog4cplus();

    QStringList expected;
    for (const Case& c : cases) {
        if (c.level != nullptr) {
            expected << QStringLiteral("%1 code %2").arg(QLatin1String(c.level)).arg(c.code);
        }
    }
    QStringList got;
    for (const QString& line : lines()) {
        const auto match = kLine.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        // Rebuilds "LEVEL message" from the two groups to compare with the expected list in order.
        got << match.captured(1) + QLatin1Char(' ') + match.captured(2);
    }
    EXPECT_EQ(got, expected);
}

TEST_F(LogTest, WritesNothingBeforeStartOrAfterShutdown)
{
    // Before InitLog4cplus no file is created, not even an empty one.
    LogToFile(kLogInfo, "too early");
    EXPECT_FALSE(QFile::exists(logPath()));

    InitLog4cplus(logPath());
    LogToFile(kLogInfo, "written");
    ShutdownLog4cplus();
    LogToFile(kLogError, "too late");
    ShutdownLog4cplus(); // twice is harmless

    const QStringList all = lines();
    ASSERT_EQ(all.size(), 1);
    EXPECT_TRUE(all.first().endsWith(QLatin1String(" - INFO written ")));
}

TEST_F(LogTest, LongMessageIsCutWithoutSplittingACharacter)
{
    InitLog4cplus(logPath());
    // 2046 ASCII bytes then a two-byte character that would straddle the cut.
    const std::string text = std::string(2046, 'x') + "\xC3\xA9" + std::string(100, 'y');
    LogToFile(kLogInfo, "%s", text.c_str());
    LogToFile(kLogInfo, "%s", std::string(3000, 'z').c_str());
    ShutdownLog4cplus();

    const QStringList all = lines();
    ASSERT_EQ(all.size(), 2);
    const QString first = kLine.match(all.at(0)).captured(2);
    // 2046 bytes plus the two-byte character would make 2048, past the 2047 bytes a message keeps,
    // so that character goes whole together with everything after it.
    EXPECT_EQ(first, QString(2046, QLatin1Char('x')));
    const QString second = kLine.match(all.at(1)).captured(2);
    // A plain ASCII message of 3000 bytes is cut to 2047.
    EXPECT_EQ(second.size(), 2047);
}

TEST_F(LogTest, RollsOverIntoExactlyOneBackup)
{
    InitLog4cplus(logPath());
    const std::string chunk(1000, 'r');
    for (int i = 0; i < 5000; ++i) { // about 5 MB: rolls over more than once
        LogToFile(kLogInfo, "%d %s", i, chunk.c_str());
    }
    ShutdownLog4cplus();

    const QDir dir(m_dir.filePath(QStringLiteral("sub")));
    const QStringList files = dir.entryList(QDir::Files);
    // After several rollovers only log.txt and a single backup remain.
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(files.contains(QStringLiteral("log.txt")));
    for (const QString& name : files) {
        // Each file stays within 2097152 bytes plus 2048.
        EXPECT_LE(QFileInfo(dir.filePath(name)).size(), 2097152 + 2048) << name.toStdString();
    }
    // The newest line is in the current file.
    EXPECT_TRUE(lines().constLast().contains(QLatin1String(" - INFO 4999 ")));
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines)
{
    InitLog4cplus(logPath());
    constexpr int kPerThread = 400;
    const auto writer = [](char fill) {
        const std::string body(900, fill);
        for (int i = 0; i < kPerThread; ++i) {
            LogToFile(kLogInfo, "%c%d %s", fill, i, body.c_str());
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    ShutdownLog4cplus();

    const QStringList all = lines();
    ASSERT_EQ(all.size(), 2 * kPerThread);
    // Each message must be a letter, a counter, a blank and 900 copies of one letter; the check
    // below also requires both letters to agree, which a line mixed from the two threads would
    // break.
    const QRegularExpression whole(QStringLiteral(R"(^([ab])\d+ (a{900}|b{900})$)"));
    for (const QString& line : all) {
        const auto match = whole.match(kLine.match(line).captured(2));
        ASSERT_TRUE(match.hasMatch()) << line.left(80).toStdString();
        EXPECT_EQ(match.captured(1).at(0), match.captured(2).at(0));
    }
}
