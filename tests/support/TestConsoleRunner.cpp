/*
 * Runs real child processes, /bin/sh and sleep, through runConsole, CRedirector, CMyRedir,
 * DoShellCmd and DoShellCmd2. The tests check that large output is drained and cut to its tail,
 * stderr is merged, arguments pass through without quoting, a time limit or a stop flag ends the
 * child, and failures to start are reported.
 */
#include "support/ConsoleRunner.h"
#include "support/ShellCmd.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace ikm::support;

namespace {

QString sh()
{
    return QStringLiteral("/bin/sh");
}

} // namespace

TEST(ConsoleRunner, DrainsLargeOutputAndKeepsOnlyTheTail)
{
    // 5 MB is far more than a pipe holds: a runner that does not drain hangs.
    const ConsoleResult r = runConsole(
        sh(), {QStringLiteral("-c"), QStringLiteral("head -c 5000000 /dev/zero; printf END")},
        60000);
    EXPECT_EQ(r.status, RunStatus::Finished);
    EXPECT_EQ(r.exitCode, 0);
    // The size equals outputCap, so the 5 MB were cut down; "END" at the end shows that the tail
    // is kept, not the head.
    EXPECT_EQ(r.output.size(), CRedirector::outputCap());
    EXPECT_TRUE(r.output.endsWith("END"));
}

TEST(ConsoleRunner, MergesStderrAndReportsExitCode)
{
    const ConsoleResult r =
        runConsole(sh(), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 7")});
    EXPECT_EQ(r.status, RunStatus::Finished);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_TRUE(r.output.contains("out"));
    EXPECT_TRUE(r.output.contains("err"));
}

TEST(ConsoleRunner, ArgumentsReachTheChildUnquoted)
{
    const QString tricky = QStringLiteral("a b \"c\" 'd' $(e) ;f");
    const ConsoleResult r =
        runConsole(sh(), {QStringLiteral("-c"), QStringLiteral("printf %s \"$1\""),
                          QStringLiteral("sh"), tricky});
    EXPECT_EQ(QString::fromUtf8(r.output), tricky);
}

TEST(ConsoleRunner, TimeLimitKillsTheChild)
{
    QElapsedTimer clock;
    clock.start();
    // A 300 ms limit against a 100 s sleep; finishing under 10 s shows the child was killed.
    const ConsoleResult r = runConsole(QStringLiteral("sleep"), {QStringLiteral("100")}, 300);
    EXPECT_EQ(r.status, RunStatus::TimedOut);
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(ConsoleRunner, StopFlagEndsTheChildAndIsNotConsumed)
{
    std::atomic<bool> stop{false};
    std::thread setter([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    QElapsedTimer clock;
    clock.start();
    // -1 gives no time limit, so only the flag, set after 200 ms by the other thread, can end the
    // run.
    const ConsoleResult r = runConsole(QStringLiteral("sleep"), {QStringLiteral("100")}, -1, &stop);
    setter.join();
    EXPECT_EQ(r.status, RunStatus::Stopped);
    EXPECT_LT(clock.elapsed(), 10000);
    // The runner leaves the flag set rather than clearing it.
    EXPECT_TRUE(stop.load());
}

TEST(ConsoleRunner, MissingProgramFailsToOpen)
{
    CRedirector runner;
    EXPECT_FALSE(runner.Open(QStringLiteral("/nonexistent/tool"), {}));
    EXPECT_EQ(runner.status(), RunStatus::NotStarted);
    // CRedirector puts an error text into output, while CMyRedir stays silent on the same failure.
    EXPECT_TRUE(runner.output().startsWith("Redirect console error"));

    CMyRedir quiet;
    EXPECT_FALSE(quiet.Open(QStringLiteral("/nonexistent/tool"), {}));
    EXPECT_TRUE(quiet.output().isEmpty());
}

TEST(ConsoleRunner, CloseKillsARunningChild)
{
    QElapsedTimer clock;
    clock.start();
    {
        CMyRedir runner;
        ASSERT_TRUE(runner.Open(QStringLiteral("sleep"), {QStringLiteral("100")}));
    }
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(ShellCmd, ReportsOnlyAnElapsedTimeout)
{
    // Returns true only for an elapsed timeout. With the third argument false, the same 2 s sleep
    // against 200 ms returns false.
    EXPECT_TRUE(DoShellCmd(QStringLiteral("sleep"), {QStringLiteral("2")}, true, 200));
    EXPECT_FALSE(DoShellCmd(QStringLiteral("true"), {}, true, 5000));
    EXPECT_FALSE(DoShellCmd(QStringLiteral("sleep"), {QStringLiteral("2")}, false, 200));

    bool timedOut = true;
    // A program that cannot start returns false and clears timedOut.
    EXPECT_FALSE(DoShellCmd2(QStringLiteral("/nonexistent/tool"), {}, true, timedOut, 100));
    EXPECT_FALSE(timedOut);
}
