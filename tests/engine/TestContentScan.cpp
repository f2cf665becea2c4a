/*
 * Tests of measurePageDepths and PageDepthsAhead, which give, for each page, the lowest
 * graphics-state depth its content reaches and the depth it ends at. Fixture PDFs repeat four
 * pages with known unbalanced q/Q content, and results are compared with the listed (minDepth,
 * endDepth) pairs. The tests cover encrypted sources, inputs that are not whole regular PDF files,
 * and stopping, cancelling or dropping a background measurement.
 */
#include "pdf/ContentScan.h"

#include "PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <utility>
#include <vector>

using namespace ikm;
using namespace ikm::pdf;
using namespace ikm::test;

namespace {

using DepthPair = std::pair<int, int>; // minDepth, endDepth

// Drops the flaw of each QDepth, keeping only the two depths that the expectations list.
std::vector<DepthPair> pairs(const std::vector<QDepth>& depths)
{
    std::vector<DepthPair> out;
    for (const QDepth& d : depths) {
        out.emplace_back(d.minDepth, d.endDepth);
    }
    return out;
}

// Pages whose content leaves the graphics state unbalanced in different ways.
const std::vector<std::pair<QByteArray, DepthPair>>& unbalancedPages()
{
    // Each pair counts q as +1 and Q as -1: "Q Q q ..." dips to -2 and ends at -1, while in "BT
    // (Q) Tj ET Q" the first Q is string text, so only the last one counts.
    static const std::vector<std::pair<QByteArray, DepthPair>> pages = {
        {"q q 0 1 0 rg 0 0 20 20 re f", {0, 2}},
        {"Q Q q 3 0 0 3 40 40 cm", {-2, -1}},
        {"BT (Q) Tj ET Q", {-1, -1}},
        {"q 0 0 10 10 re W n Q", {0, 0}},
    };
    return pages;
}

// copies repeats the four pages in the same order, so 100 copies give 400 pages.
QString writeUnbalanced(const QString& path, int copies = 1)
{
    std::vector<FixturePage> pages;
    for (int k = 0; k < copies; ++k) {
        for (const auto& [content, depth] : unbalancedPages()) {
            FixturePage page;
            page.content = content;
            pages.push_back(page);
        }
    }
    writeFixturePdf(path, pages);
    return path;
}

std::vector<DepthPair> expectedDepths(int copies = 1)
{
    std::vector<DepthPair> out;
    for (int k = 0; k < copies; ++k) {
        for (const auto& [content, depth] : unbalancedPages()) {
            out.push_back(depth);
        }
    }
    return out;
}

struct EncryptionCase
{
    const char* name;
    QStringList keyArgs; // key length and its options
    const char* userPassword;
    // Whether measurePageDepths should succeed on the encrypted file.
    bool opens;
};

// libqpdf decrypts a source that opens with the empty user password; one
// that needs a password is left to qpdf's own report.
TEST(MeasurePageDepths, DecryptsWithTheEmptyUserPasswordOnly)
{
    QTemporaryDir dir;
    const QString plain = writeUnbalanced(dir.filePath(QStringLiteral("plain.pdf")));
    const std::vector<EncryptionCase> cases = {
        {"aes256", {QStringLiteral("256")}, "", true},
        {"aes128", {QStringLiteral("128"), QStringLiteral("--use-aes=y")}, "", true},
        {"userPassword", {QStringLiteral("256")}, "user", false},
    };
    for (const EncryptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString locked = dir.filePath(QLatin1String(c.name) + QStringLiteral(".pdf"));
        // The command runs qpdf --encrypt <user> owner <key args> -- plain locked; a zero exit is
        // required before measuring.
        int rc = -1;
        const QString log =
            runQpdf(QStringList{QStringLiteral("--encrypt"), QLatin1String(c.userPassword),
                                QStringLiteral("owner")} +
                        c.keyArgs + QStringList{QStringLiteral("--"), plain, locked},
                    &rc);
        ASSERT_EQ(rc, 0) << log.toStdString();
        const auto measured = measurePageDepths(locked, nullptr);
        ASSERT_EQ(measured.ok(), c.opens) << measured.reason().toStdString();
        if (c.opens) {
            // Once decrypted, the file must measure exactly like the plain one.
            EXPECT_EQ(pairs(measured.value()), expectedDepths());
        } else {
            EXPECT_FALSE(measured.reason().isEmpty());
        }
    }
}

// Whatever is not a regular file fails at once: opening a FIFO for reading
// would otherwise wait for a writer that never comes.
TEST(MeasurePageDepths, FailsAtOnceOnWhatIsNoPdfFile)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.pdf"));
    // Five inputs must all fail with a reason: a FIFO, a directory, a header with no body, a valid
    // file cut short by 40 bytes where its startxref and %%EOF sit, and a missing path.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.pdf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString text = dir.filePath(QStringLiteral("text.pdf"));
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\nnothing else\n");
    }
    const QString full = writeUnbalanced(dir.filePath(QStringLiteral("full.pdf")));
    const QString cut = dir.filePath(QStringLiteral("cut.pdf"));
    {
        QFile in(full);
        QFile out(cut);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.readAll().chopped(40));
    }
    for (const QString& path :
         {fifo, folder, text, cut, dir.filePath(QStringLiteral("missing.pdf"))}) {
        const auto measured = measurePageDepths(path, nullptr);
        EXPECT_FALSE(measured.ok()) << path.toStdString();
        EXPECT_FALSE(measured.reason().isEmpty()) << path.toStdString();
    }
}

// Either flag ends the measurement; the thread of a PageDepthsAhead never
// outlives it, whether or not its result was taken.
TEST(MeasurePageDepths, StopsWhenAskedAndNeverOutlivesItsOwner)
{
    QTemporaryDir dir;
    constexpr int kCopies = 100;
    const QString path = writeUnbalanced(dir.filePath(QStringLiteral("in.pdf")), kCopies);

    // The loop passes one fixed flag as abort and the other as stop, so either flag alone must end
    // the run with "stopped".
    std::atomic<bool> set{true};
    std::atomic<bool> clear{false};
    for (const auto& [abort, stop] : {std::pair(&set, &clear), std::pair(&clear, &set)}) {
        const auto measured = measurePageDepths(path, abort, stop);
        ASSERT_FALSE(measured.ok());
        EXPECT_EQ(measured.reason(), QStringLiteral("stopped"));
    }
    {
        // Built with an already raised flag, the background measurement ends stopped, and take
        // hands that result over.
        PageDepthsAhead stopped(path, &set);
        const auto measured = stopped.take();
        ASSERT_FALSE(measured.ok());
        EXPECT_EQ(measured.reason(), QStringLiteral("stopped"));
    }
    {
        // With a clear flag, it runs to the end and must match all 400 expected pairs.
        PageDepthsAhead ahead(path, &clear);
        const auto measured = ahead.take();
        ASSERT_TRUE(measured.ok()) << measured.reason().toStdString();
        EXPECT_EQ(pairs(measured.value()), expectedDepths(kCopies));
    }
    {
        // Cancelled under way: it ends (stopped or finished) and is waited for.
        PageDepthsAhead cancelled(path, &clear);
        // cancel right after construction races the thread, so both outcomes are accepted; take
        // still waits for the thread.
        cancelled.cancel();
        const auto measured = cancelled.take();
        EXPECT_TRUE(measured.ok() || measured.reason() == QStringLiteral("stopped"));
    }
    // Never taken: the destructor stops and waits.
    PageDepthsAhead untaken(path, &clear);
}

} // namespace
