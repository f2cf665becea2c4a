/*
 * Tests DecryptPdfAndModifyPdfVersion, which uses qpdf to make a decrypted PDF 1.4 working copy of
 * a source in the job's temp folder. The fixture copies base.pdf into a temporary folder and sets
 * temp folder and tag "t1", so the copy lands at tmp/ikm-vx-t1.pdf. Tests cover shell-hostile
 * names, defaults for an empty context, owner- and user-password files, and the fixed reasons
 * given on failure. Tool faults are simulated by shell scripts installed with setQpdfProgram, and
 * TearDown resets that so the real qpdf is used again.
 */
#include "engine/SourcePreparation.h"

#include "support/ConsoleRunner.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm;
using namespace ikm::engine;
using namespace ikm::support;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // An unreadable or missing file reads as empty, so comparisons fail instead of throwing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // ASSERT inside a void helper returns only from the helper, so the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

bool qpdf(const QStringList& args)
{
    const ConsoleResult r = runConsole(QStringLiteral("qpdf"), args, 60000);
    // qpdf exits 3 when it succeeds with warnings, so 3 counts as success here, as 0 does.
    return r.status == RunStatus::Finished && (r.exitCode == 0 || r.exitCode == 3);
}

class SourcePreparation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_pdf = m_dir.filePath(QStringLiteral("plain.pdf"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(IKM_SOURCE_DIR "/resources/base.pdf"), m_pdf));
        m_ctx.tempFolder = m_dir.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(m_ctx.tempFolder));
        m_ctx.jobTag = QStringLiteral("t1");
    }
    // The program choice would otherwise carry over into later tests.
    void TearDown() override { setQpdfProgram(QString()); }

    QString fakeQpdf(const QByteArray& body)
    {
        // The counter gives each fake script its own file, so several fakes can exist in one test.
        const QString path = m_dir.filePath(QStringLiteral("fake-qpdf-%1").arg(++m_fakes));
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        // The script runs through /bin/sh, so these fakes need a POSIX shell.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QTemporaryDir m_dir;
    int m_fakes = 0;
    QString m_pdf;
    config::JobContext m_ctx;
};

} // namespace

TEST_F(SourcePreparation, WritesAVersion14CopyAndLeavesTheSourceAlone)
{
    // A name that a shell would split, expand or take for an option.
    const QString odd = m_dir.filePath(QStringLiteral("-a b $(touch x) 'q\";x.pdf"));
    ASSERT_TRUE(QFile::rename(m_pdf, odd));
    const QByteArray before = readAll(odd);

    ASSERT_EQ(DecryptPdfAndModifyPdfVersion(odd, m_ctx), 0) << qPrintable(m_ctx.reason);
    // The copy's path is built from tempFolder and jobTag alone, never from the source's name.
    EXPECT_EQ(m_ctx.workingCopyPath, m_ctx.tempFolder + QStringLiteral("/ikm-vx-t1.pdf"));
    EXPECT_TRUE(readAll(m_ctx.workingCopyPath).startsWith("%PDF-1.4"));
    EXPECT_EQ(readAll(odd), before);
    // Had the name gone through a shell, the embedded command could have created this file.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("x"))));
}

TEST_F(SourcePreparation, FillsTempFolderAndTagWhenLeftEmpty)
{
    config::JobContext a;
    config::JobContext b;
    // Fresh contexts with empty tempFolder and jobTag make the function pick both. If the first
    // call cannot, the test is skipped rather than failed.
    if (DecryptPdfAndModifyPdfVersion(m_pdf, a) != 0) {
        GTEST_SKIP() << "no private temporary folder: " << qPrintable(a.reason);
    }
    ASSERT_EQ(DecryptPdfAndModifyPdfVersion(m_pdf, b), 0) << qPrintable(b.reason);
    EXPECT_FALSE(a.jobTag.isEmpty());
    // Two jobs in one process must get distinct tags, and so distinct copies.
    EXPECT_NE(a.workingCopyPath, b.workingCopyPath);
    EXPECT_TRUE(QFile::exists(a.workingCopyPath));
    // These copies live outside m_dir, so the temporary folder's cleanup would not remove them.
    QFile::remove(a.workingCopyPath);
    QFile::remove(b.workingCopyPath);
}

TEST_F(SourcePreparation, OwnerPasswordOnlyIsDecrypted)
{
    const QString locked = m_dir.filePath(QStringLiteral("owner.pdf"));
    ASSERT_TRUE(qpdf({QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                      QStringLiteral("256"), QStringLiteral("--"), m_pdf, locked}));
    ASSERT_EQ(DecryptPdfAndModifyPdfVersion(locked, m_ctx), 0) << qPrintable(m_ctx.reason);
    // --is-encrypted exits 2 for an unencrypted file.
    const ConsoleResult check = runConsole(
        QStringLiteral("qpdf"), {QStringLiteral("--is-encrypted"), m_ctx.workingCopyPath}, 60000);
    EXPECT_EQ(check.exitCode, 2);
}

// A password given for the run opens sources that need one, never goes on
// qpdf's command line, and does not get in the way of files that open
// without one (an owner password alone asks for nothing).
TEST_F(SourcePreparation, PasswordGivenForTheRun)
{
    const QString userLocked = m_dir.filePath(QStringLiteral("user.pdf"));
    ASSERT_TRUE(
        qpdf({QStringLiteral("--encrypt"), QStringLiteral("s3cret word"), QStringLiteral("owner"),
              QStringLiteral("256"), QStringLiteral("--"), m_pdf, userLocked}));
    const QString ownerOnly = m_dir.filePath(QStringLiteral("owner.pdf"));
    ASSERT_TRUE(qpdf({QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                      QStringLiteral("256"), QStringLiteral("--"), m_pdf, ownerOnly}));
    struct Case
    {
        const char* name;
        QString source;
        QString password;
        QString reason; // empty: the copy is made
    };
    const Case cases[] = {
        {"user password given", userLocked, QStringLiteral("s3cret word"), QString()},
        {"owner password given", userLocked, QStringLiteral("owner"), QString()},
        {"wrong password", userLocked, QStringLiteral("guess"),
         QStringLiteral("the password given does not open it")},
        {"none given", userLocked, QString(), QStringLiteral("password required")},
        {"not needed", ownerOnly, QStringLiteral("s3cret word"), QString()},
        {"plain file", m_pdf, QStringLiteral("s3cret word"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ctx.password = c.password;
        const int rc = DecryptPdfAndModifyPdfVersion(c.source, m_ctx);
        if (!c.reason.isEmpty()) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(m_ctx.reason.toStdString(), c.reason.toStdString());
            // A refused source leaves nothing at the copy path.
            EXPECT_FALSE(QFile::exists(m_ctx.workingCopyPath));
            continue;
        }
        ASSERT_EQ(rc, 0) << qPrintable(m_ctx.reason);
        const ConsoleResult check =
            runConsole(QStringLiteral("qpdf"),
                       {QStringLiteral("--is-encrypted"), m_ctx.workingCopyPath}, 60000);
        EXPECT_EQ(check.exitCode, 2) << "the copy is decrypted";
        // Removing the copy lets each case start from an empty temp folder.
        EXPECT_TRUE(QFile::remove(m_ctx.workingCopyPath));
    }
}

TEST_F(SourcePreparation, PasswordReachesQpdfOnItsStandardInputOnly)
{
    const QString seen = m_dir.filePath(QStringLiteral("seen"));
    // Asks for a password until it gets one through --password-file=-.
    setQpdfProgram(fakeQpdf("case \"$*\" in *--password-file=-*) ;; "
                            "*) echo \"qpdf: $3: invalid password\" >&2; exit 2;; esac\n"
                            "echo \"$*\" > '" +
                            QFile::encodeName(seen) + "'; cat >> '" + QFile::encodeName(seen) +
                            "'; exit 2"));
    m_ctx.password = QStringLiteral("hunter2");
    EXPECT_NE(DecryptPdfAndModifyPdfVersion(m_pdf, m_ctx), 0);
    const QList<QByteArray> lines = readAll(seen).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_FALSE(lines[0].contains("hunter2")) << lines[0].constData();
    // The second line is what came through standard input, and it must be exactly the password.
    EXPECT_EQ(lines[1], QByteArray("hunter2"));
}

TEST_F(SourcePreparation, FailuresGiveAReasonAndLeaveNoCopy)
{
    const QString userLocked = m_dir.filePath(QStringLiteral("user.pdf"));
    ASSERT_TRUE(qpdf({QStringLiteral("--encrypt"), QStringLiteral("user"), QStringLiteral("owner"),
                      QStringLiteral("256"), QStringLiteral("--"), m_pdf, userLocked}));
    const QString text = m_dir.filePath(QStringLiteral("notes.pdf"));
    writeFile(text, "just some text, no header\n");
    const QString truncated = m_dir.filePath(QStringLiteral("truncated.pdf"));
    // The first 40 bytes keep the header but lose the rest of the file.
    writeFile(truncated, readAll(m_pdf).left(40));

    struct Case
    {
        const char* name;
        QString source;
        QString reason; // empty: any non-empty reason
    };
    const Case cases[] = {
        {"missing", m_dir.filePath(QStringLiteral("nope.pdf")), QStringLiteral("no such file")},
        {"folder", m_dir.path(), QStringLiteral("no such file")},
        {"user password", userLocked, QStringLiteral("password required")},
        {"not a pdf", text, QStringLiteral("not a PDF file")},
        {"truncated", truncated, QStringLiteral("damaged beyond repair")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stale copy from an earlier file must not survive a failure.
        writeFile(m_ctx.tempFolder + QStringLiteral("/ikm-vx-t1.pdf"), "%PDF-1.4 stale");
        EXPECT_NE(DecryptPdfAndModifyPdfVersion(c.source, m_ctx), 0);
        if (c.reason.isEmpty()) {
            EXPECT_FALSE(m_ctx.reason.isEmpty());
            // Reasons are single lines, so they can be shown to the user or written to the log as
            // they are.
            EXPECT_FALSE(m_ctx.reason.contains(QLatin1Char('\n')));
        } else {
            EXPECT_EQ(m_ctx.reason.toStdString(), c.reason.toStdString());
        }
        // The stale copy written above must be gone as well.
        EXPECT_FALSE(QFile::exists(m_ctx.workingCopyPath));
    }
}

TEST_F(SourcePreparation, ToolProblems)
{
    struct Case
    {
        const char* name;
        QString program;
        int timeoutMs;
        bool stop;
        QString reason;
    };
    const Case cases[] = {
        {"missing tool", m_dir.filePath(QStringLiteral("no-such-qpdf")), 60000, false,
         QStringLiteral("qpdf not found")},
        {"hanging tool", fakeQpdf("exec sleep 100"), 300, false, QStringLiteral("qpdf timed out")},
        {"stop requested", fakeQpdf("exec sleep 100"), 60000, true, QStringLiteral("stopped")},
        // qpdf's own words go to the log, never to the user.
        {"own message", fakeQpdf("echo \"qpdf: $3 (offset 12): something odd\" >&2; exit 2"), 60000,
         false, QStringLiteral("damaged beyond repair")},
        {"exit 0 without copy", fakeQpdf("exit 0"), 60000, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setQpdfProgram(c.program);
        std::atomic<bool> stop{c.stop};
        // The flag lives on the stack for this iteration only, and the pointer to it is cleared at
        // the end of the loop so m_ctx never holds a dangling one.
        m_ctx.stopRequested = &stop;
        m_ctx.qpdfTimeoutMs = c.timeoutMs;
        EXPECT_NE(DecryptPdfAndModifyPdfVersion(m_pdf, m_ctx), 0);
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(m_ctx.reason.toStdString(), c.reason.toStdString());
        }
        EXPECT_FALSE(m_ctx.reason.isEmpty());
        EXPECT_FALSE(QFile::exists(m_ctx.workingCopyPath));
        m_ctx.stopRequested = nullptr;
    }
}
