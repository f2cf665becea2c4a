/*
 * Runs BatchRun against a SourceList and RecordingListView, with the watermarking call replaced by
 * Fake so that each file's outcome follows from its name. The fixture wires the settings, file and
 * reveal functions before each test, and runToEnd starts a run and waits for it. The cases check
 * the log, row statuses, toolbar state, per-file reports, stopping, the cursor when the list
 * changes mid-run, one reading of preferences, and that destroying a running BatchRun ends its
 * worker.
 */
#include "shell/BatchRun.h"

#include "shell/SourceList.h"

#include "common/ScopedLog.h"
#include "shell/RecordingListView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace ikm;
using namespace ikm::engine;
using namespace ikm::shell;
using Command = SourceListView::Command;
using ikm::test::ScopedLog;

namespace {

QString p(const char* name)
{
    return QString::fromLatin1(name);
}

// What a fake watermarking call does for a source, by its file name.
struct Fake
{
    QString outputFolder;
    QStringList calls;
    QStringList templates;
    std::function<void(const QString&)> during; // runs inside the call

    // Names starting with "bad" fail with −1 and a reason. Names starting with "lost" report
    // success and an output path but write no file. All others create an empty output file, so
    // /in/one.pdf gives one_new.pdf in outputFolder.
    int operator()(const QString& source, config::JobContext& ctx)
    {
        const QString name = QFileInfo(source).completeBaseName();
        calls.append(name);
        templates.append(ctx.templateName);
        if (during) {
            // during runs before the outcome is decided, so a test can act on the list or the run
            // while that file is in progress.
            during(name);
        }
        if (name.startsWith(QLatin1String("bad"))) {
            ctx.reason = QStringLiteral("cannot open");
            return -1;
        }
        ctx.outputPath = outputFolder + QLatin1Char('/') + name + QStringLiteral("_new.pdf");
        if (!name.startsWith(QLatin1String("lost"))) {
            QFile f(ctx.outputPath);
            f.open(QIODevice::WriteOnly);
        }
        return 0;
    }
};

class BatchRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_fake.outputFolder = m_dir.path();
        m_settings.profileFolder = m_dir.filePath(QStringLiteral("profile"));
        QDir().mkpath(m_settings.profileFolder);
        m_settings.templateName = [] { return p("T"); };
        m_run.setSettings(m_settings);
        m_run.setFileFunction(
            [this](const QString& s, config::JobContext& c) { return m_fake(s, c); });
        m_run.setRevealFunction([this](const QString& path) { m_revealed.append(path); });
    }

    void runToEnd()
    {
        ASSERT_TRUE(m_run.OnProcessWatermark());
        m_run.waitForEnd();
        EXPECT_FALSE(m_run.isRunning());
    }

    QTemporaryDir m_dir;
    Fake m_fake;
    BatchRunSettings m_settings;
    RecordingListView m_view;
    // Members are built in declaration order: m_list needs m_dir and m_view, and m_run needs
    // m_list, so this order must hold.
    SourceList m_list{m_view, m_dir.filePath(QStringLiteral("orig"))};
    BatchRun m_run{m_list, {}};
    QStringList m_revealed;
};

} // namespace
TEST_F(BatchRunTest, WalksTheListLogsEachFileAndRevealsTheLastOutput)
{
    ScopedLog log;
    m_list.addFiles({p("/in/one.pdf"), p("/in/bad.pdf"), p("/in/lost.pdf"), p("/in/two.pdf")});
    runToEnd();

    EXPECT_EQ(m_fake.calls, (QStringList{p("one"), p("bad"), p("lost"), p("two")}));
    // The lost file returns 0 but is still logged as "end err. 0", followed by the missing-output
    // reason.
    EXPECT_EQ(log.lines(), (QStringList{p("process /in/one.pdf"), p("end ok."),
                                        p("process /in/bad.pdf"), p("end err. -1"),
                                        p("/in/bad.pdf: cannot open"), p("process /in/lost.pdf"),
                                        p("end err. 0"), p("/in/lost.pdf: no output was written"),
                                        p("process /in/two.pdf"), p("end ok.")}));
    // A call that returns 0 without writing its output is not a success.
    const std::vector<RowStatus> expected{RowStatus::Done, RowStatus::Failed, RowStatus::Failed,
                                          RowStatus::Done};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(m_list.status(row), expected[size_t(row)]) << row;
    }
    // Only one path is revealed at the end: two_new.pdf, from the last file.
    EXPECT_EQ(m_revealed, QStringList{m_dir.filePath(QStringLiteral("two_new.pdf"))});
    // Once the run ends, Stop is off again and the list commands are back on.
    EXPECT_FALSE(m_view.enabled(Command::Stop));
    EXPECT_TRUE(m_view.enabled(Command::Processing));
    EXPECT_TRUE(m_view.enabled(Command::Remove));
    EXPECT_TRUE(m_view.enabled(Command::Preview));
}

TEST_F(BatchRunTest, EachFileIsReportedWithItsRowBeforeTheRowShowsItsResult)
{
    m_list.addFiles({p("/r/one.pdf"), p("/r/bad.pdf")});
    const quint32 firstTag = m_view.added.at(0).tag;
    const quint32 secondTag = m_view.added.at(1).tag;
    struct Seen
    {
        quint32 tag;
        FileReport report;
        RowStatus statusMeanwhile;
    };
    std::vector<Seen> seen;
    m_run.setFileReportFunction([&](quint32 tag, const FileReport& report) {
        // Maps the tag back to its row so that row's status can be read at the moment of the
        // report.
        const int row = tag == firstTag ? 0 : 1;
        seen.push_back({tag, report, m_list.status(row)});
    });
    runToEnd();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].tag, firstTag);
    EXPECT_TRUE(seen[0].report.ok);
    EXPECT_EQ(seen[0].report.output, m_dir.filePath(QStringLiteral("one_new.pdf")));
    EXPECT_EQ(seen[1].tag, secondTag);
    EXPECT_FALSE(seen[1].report.ok);
    EXPECT_EQ(seen[1].report.reason, p("cannot open"));
    // The row still blinks when the report arrives, so a view can attach the
    // reason before it shows the result.
    EXPECT_EQ(seen[1].statusMeanwhile, RowStatus::Doing);
    EXPECT_EQ(m_list.status(1), RowStatus::Failed);
    // processingTag is back to 0 once the run has ended.
    EXPECT_EQ(m_list.processingTag(), 0u);
}

TEST_F(BatchRunTest, StopTakesEffectBeforeTheNextFile)
{
    m_list.addFiles({p("/a1.pdf"), p("/a2.pdf"), p("/a3.pdf"), p("/a4.pdf"), p("/a5.pdf")});
    m_fake.during = [this](const QString& name) {
        if (name == p("a3")) {
            // Stop arrives from the toolbar while a3 is in its call. Until a3 finishes, Stop stays
            // enabled and Processing disabled.
            EXPECT_EQ(m_run.OnCoolButtonBarMsg(kToolbarStopRun), 0);
            EXPECT_TRUE(m_view.enabled(Command::Stop));
            EXPECT_FALSE(m_view.enabled(Command::Processing));
        }
    };
    runToEnd();

    EXPECT_EQ(m_fake.calls, (QStringList{p("a1"), p("a2"), p("a3")}));
    EXPECT_EQ(m_list.status(2), RowStatus::Done);
    EXPECT_EQ(m_list.selectedIndex(), 3); // the next row is selected but untouched
    EXPECT_EQ(m_list.status(3), RowStatus::Ready);
    EXPECT_EQ(m_list.status(4), RowStatus::Ready);
    // The run still reveals a3's output, the last one written before it stopped.
    EXPECT_EQ(m_revealed, QStringList{m_dir.filePath(QStringLiteral("a3_new.pdf"))});
    EXPECT_FALSE(m_view.enabled(Command::Stop));

    // A stop pressed during the last file belongs to that run only.
    m_fake.calls.clear();
    m_fake.during = [this](const QString& name) {
        if (name == p("a5")) {
            m_run.requestStop();
        }
    };
    runToEnd();
    // All five files are processed, and again in the next run, so a stop requested during the
    // final file is not carried into a later run.
    EXPECT_EQ(m_fake.calls.size(), 5);
    m_fake.calls.clear();
    m_fake.during = {};
    runToEnd();
    EXPECT_EQ(m_fake.calls.size(), 5);
}

TEST_F(BatchRunTest, CursorFollowsTheListAsItChanges)
{
    m_list.addFiles({p("/c1.pdf"), p("/c2.pdf"), p("/c3.pdf"), p("/c4.pdf")});
    int file = 0;
    m_settings.templateName = [&file] { return QStringLiteral("T%1").arg(++file); };
    m_run.setSettings(m_settings);
    m_fake.during = [this](const QString& name) {
        if (name == p("c1")) {
            m_list.SelectFileListItem(2); // the user clicks the third row
            m_list.addFiles({p("/c5.pdf")});
        }
    };
    runToEnd();
    // After c1 the run goes on from the row after the user's selection, so c2 and c3 are skipped
    // and the added c5 is reached. templateName is asked once per file, giving T1 to T3.
    EXPECT_EQ(m_fake.calls, (QStringList{p("c1"), p("c4"), p("c5")}));
    EXPECT_EQ(m_fake.templates, (QStringList{p("T1"), p("T2"), p("T3")}));
    EXPECT_EQ(m_list.status(0), RowStatus::Done);
    EXPECT_EQ(m_list.status(2), RowStatus::Ready);
}

TEST_F(BatchRunTest, EmptyListStillRevealsAnEarlierOutput)
{
    m_list.addFiles({p("/e.pdf")});
    runToEnd();
    m_list.SelectFileListItem(0);
    m_list.RemoveSelectedFileListItem();
    m_revealed.clear();
    runToEnd();
    // An empty run still reveals e_new.pdf from the earlier run.
    EXPECT_EQ(m_revealed, QStringList{m_dir.filePath(QStringLiteral("e_new.pdf"))});
    EXPECT_FALSE(m_view.enabled(Command::Processing)); // nothing left to process
}

TEST_F(BatchRunTest, PreferencesAreReadOnceBeforeTheFirstFile)
{
    ASSERT_TRUE(config::CreateDefPreferenceConf(m_settings.profileFolder, m_dir.path()));
    std::vector<config::Preferences> seen;
    m_run.setFileFunction([&](const QString& s, config::JobContext& ctx) {
        seen.push_back(ctx.prefs);
        // Deletes the preference file inside each call. Both calls must still see equal
        // preferences, with the default "_new" suffix.
        QFile::remove(config::preferencePath(m_settings.profileFolder));
        return m_fake(s, ctx);
    });
    m_list.addFiles({p("/p1.pdf"), p("/p2.pdf")});
    runToEnd();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].OutputFileNameSuffix, p("_new"));
    EXPECT_EQ(seen[0], seen[1]);
}

TEST(BatchRunShutdown, StopWaitsForTheFileButShutdownEndsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RecordingListView view;
    SourceList list{view, dir.filePath(QStringLiteral("orig"))};
    list.addFiles({p("/a.pdf"), p("/b.pdf")});
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    {
        BatchRun run{list, {}};
        // Stands for a long qpdf run, which watches ctx.stopRequested.
        run.setFileFunction([&](const QString&, config::JobContext& ctx) {
            ++calls;
            entered = true;
            // Spins until the stop flag is set, as a long per-file job would.
            while (!ctx.stopRequested->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ctx.reason = p("stopped");
            return -1;
        });
        ASSERT_TRUE(run.OnProcessWatermark());
        while (!entered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        run.requestStop(); // the user's stop lets the current file finish
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // 100 ms after requestStop the run is still busy, because that stop only takes effect
        // between files.
        EXPECT_TRUE(run.isRunning());
    } // closing the program must not leave the worker behind
    // Destroying run ended the worker: a was called once and failed after seeing the stop flag,
    // and b was never started.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(list.status(0), RowStatus::Failed);
}
