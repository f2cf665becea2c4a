// inkmark-cli under faults and load: a full disk, a termination while qpdf
// hangs, and a batch of many files. The program must fail only the files
// concerned, leave no partial output, keep every source as it was and, in
// the sanitizer build, end without a leak report.

#include "cli/CliProcess.h"
#include "common/FileHash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include <sys/resource.h>

using ikm::test::CliRun;
using ikm::test::sha256Of;

namespace {

QString p(const char* text)
{
    return QString::fromLatin1(text);
}

int runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return tool.exitCode();
}

class CliLoadTest : public ikm::test::CliProcessTest
{
protected:
    QString path(const QString& name) const { return m_home.filePath(name); }
    QString out() const { return path(p("out")); }

    // A sample PDF; its hash is kept for sourcesUnchanged().
    // With `workingCopy`, only qpdf's working copy takes the file: a sound
    // linearized file is neither patched nor written anew directly.
    QString makePdf(const QString& name, int pages = 2, bool workingCopy = false)
    {
        const QString file = path(name);
        const QString made = workingCopy ? file + p(".plain") : file;
        EXPECT_EQ(runTool(p(IKM_BIN_DIR "/make_sample_pdf"),
                          {made, p("--pages"), QString::number(pages), p("--lines"), p("3")}),
                  0);
        if (workingCopy) {
            EXPECT_EQ(runTool(p("qpdf"), {p("--linearize"), made, file}), 0);
            QFile::remove(made);
        }
        m_hashes[file] = sha256Of(file);
        return file;
    }

    ::testing::AssertionResult sourcesUnchanged() const
    {
        for (const auto& [file, hash] : m_hashes) {
            if (sha256Of(file) != hash) {
                return ::testing::AssertionFailure() << qPrintable(file) << " changed";
            }
        }
        return ::testing::AssertionSuccess();
    }

    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                      QDir::Name);
    }

    // Watermarks `files` into out() with the suffix "_wm".
    QStringList arguments(const QStringList& files, int jobs = 1) const
    {
        return QStringList{p("--profile"), profile(), p("--output-dir"), out(),
                           p("--suffix"),  p("_wm"),  p("--jobs"),       QString::number(jobs)} +
               files;
    }

    // Runs the CLI, which (with its qpdf) may write no file larger than
    // `limit` bytes: such a write fails with EFBIG, as on a full disk,
    // instead of killing the process.
    CliRun runWithFileSizeLimit(qint64 limit, const QStringList& args) const
    {
        QProcess process;
        process.setChildProcessModifier([limit] {
            const rlimit size{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &size);
            ::signal(SIGXFSZ, SIG_IGN);
        });
        start(process, args);
        return finish(process);
    }

    std::map<QString, QByteArray> m_hashes;
};

TEST_F(CliLoadTest, FullDiskFailsTheFileAndLeavesNoPartialOutput)
{
    const QString source = makePdf(p("doc.pdf"), 40);
    // Sizes without a limit: the working copy and the output.
    const QString copy = path(p("copy.pdf"));
    ASSERT_EQ(runTool(p("qpdf"), {p("--decrypt"), p("--force-version=1.4"), source, copy}), 0);
    const CliRun free = inProfile({p("--output-dir"), out(), p("--suffix"), p("_wm"), source});
    ASSERT_EQ(free.exitCode, 0) << qPrintable(free.err);
    const QString written = out() + p("/doc_wm.pdf");
    const qint64 copySize = QFileInfo(copy).size();
    const qint64 outputSize = QFileInfo(written).size();
    ASSERT_GT(outputSize, copySize + 2000) << "the watermark must make the output larger";
    ASSERT_TRUE(QFile::remove(written));

    const CliRun full = runWithFileSizeLimit((copySize + outputSize) / 2, arguments({source}));
    EXPECT_EQ(full.exitCode, 1) << qPrintable(full.err);
    EXPECT_TRUE(
        full.out.startsWith(QStringLiteral("failed %1: could not write the output: ").arg(source)))
        << qPrintable(full.out);
    EXPECT_EQ(entries(out()), QStringList());
    EXPECT_TRUE(entries(privateTemp()).filter(p(".pdf")).isEmpty())
        << qPrintable(entries(privateTemp()).join(u' '));
    EXPECT_TRUE(sourcesUnchanged());
}

TEST_F(CliLoadTest, TerminationEndsAHangingQpdf)
{
    const QStringList files{makePdf(p("a.pdf"), 2, true), makePdf(p("b.pdf"), 2, true),
                            makePdf(p("c.pdf"), 2, true)};
    // A qpdf that never ends, found first on PATH.
    const QString bin = path(p("fakebin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString pids = path(p("pids"));
    QFile script(bin + p("/qpdf"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho $$ >> '" + pids.toUtf8() + "'\nexec sleep 600\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit() + ':' + oldPath);
    QProcess process;
    start(process, arguments(files));
    qputenv("PATH", oldPath);
    ASSERT_TRUE(process.waitForStarted());
    QFile pidFile(pids);
    for (int i = 0; i < 3000 && pidFile.size() == 0; ++i) {
        QThread::msleep(10);
    }
    ASSERT_GT(pidFile.size(), 0) << "the stand-in never ran";
    process.terminate();
    const CliRun r = finish(process);

    EXPECT_EQ(r.exitCode, 1) << qPrintable(r.err);
    EXPECT_EQ(r.out, QStringLiteral("failed %1: stopped\nfailed %2: stopped\nfailed %3: stopped\n")
                         .arg(files[0], files[1], files[2]));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const int pid = pidFile.readAll().trimmed().toInt();
    EXPECT_NE(::kill(pid, 0), 0) << "the hanging qpdf was left running";
    EXPECT_TRUE(entries(out()).isEmpty());
    EXPECT_TRUE(entries(privateTemp()).filter(p(".pdf")).isEmpty());
    EXPECT_TRUE(sourcesUnchanged());
}

TEST_F(CliLoadTest, ManyFilesTwoAtATime)
{
    constexpr int kFiles = 30;
    QStringList files;
    for (int i = 0; i < kFiles; ++i) {
        files.append(makePdf(QStringLiteral("f%1.pdf").arg(i, 2, 10, QLatin1Char('0'))));
    }
    const CliRun r = run(arguments(files, 2));
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    // Under the sanitizers a leak or error report lands on stderr.
    EXPECT_FALSE(r.err.contains(p("Sanitizer"))) << qPrintable(r.err);
    const QStringList written = entries(out());
    ASSERT_EQ(written.size(), kFiles) << qPrintable(written.join(u' '));
    for (const QString& name : written) {
        ASSERT_TRUE(name.endsWith(p("_wm.pdf"))) << qPrintable(name);
        EXPECT_EQ(runTool(p("qpdf"), {p("--check"), out() + QLatin1Char('/') + name}), 0)
            << qPrintable(name);
    }
    EXPECT_TRUE(entries(privateTemp()).filter(p(".pdf")).isEmpty());
    EXPECT_TRUE(sourcesUnchanged());
}

} // namespace
