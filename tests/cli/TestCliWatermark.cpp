/*
 * Drives the watermark and preview modes of inkmark-cli end to end: each test makes sample PDFs
 * with the make_sample_pdf helper in the fixture's home, runs the program with that home as its
 * working folder, and then checks stdout, stderr, the exit code, the output folder, the private
 * temporary folder and the profile's log. qpdf and pdftoppm run as outside tools to count pages,
 * check structure, compare encryption and render pages to pixels. An exit code of 0 means every
 * file succeeded, 1 that a file or the preview failed or the run was stopped, and 2 a usage error
 * found before any file is processed. After the runs, sources are read back to show that they kept
 * every byte.
 */
#include "cli/CliProcess.h"
#include "config/LayerFiles.h"
#include "config/LayerSettings.h"
#include "config/TestFolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

using ikm::test::CliRun;
using ikm::test::readBytes;
using ikm::test::withoutId;

namespace {

// Sources live in the working folder of the runs, so they can be named
// relatively, including "-x.pdf".
class CliWatermarkTest : public ikm::test::CliProcessTest
{
protected:
    // Names resolve against the home, which is also the runs' working folder, so a relative
    // argument and path() of the same name refer to one file.
    QString path(const QString& name) const { return m_home.filePath(name); }

    // A sample PDF from the benchmark's maker (A4 unless `extra` says otherwise).
    void makePdf(const QString& name, const QStringList& extra = {}) const
    {
        // The maker is given the output path first, then any extra options; it waits up to 60
        // seconds, and its stderr is printed if it fails.
        QProcess maker;
        maker.start(QStringLiteral(IKM_BIN_DIR "/make_sample_pdf"),
                    QStringList{path(name)} + extra);
        // These ASSERTs return only from this helper, so the calling test carries on after a
        // failed maker run and fails later on the missing file.
        ASSERT_TRUE(maker.waitForFinished(60000));
        ASSERT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().constData();
    }

    // Creates or truncates the file in the home; QFile closes it when f goes out of scope, so the
    // bytes are on disk before the next run reads them.
    void writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Returns -1 when the tool runs past 60 seconds or does not end normally, otherwise its exit
    // code; stdout is read only after the process has ended and only when output is given.
    static int tool(const QString& program, const QStringList& arguments,
                    QByteArray* output = nullptr)
    {
        QProcess p;
        p.start(program, arguments);
        if (!p.waitForFinished(60000)) {
            return -1;
        }
        if (output) {
            *output = p.readAllStandardOutput();
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // qpdf --show-npages prints the count followed by a line end, so "3\n" is trimmed to 3; any
    // qpdf failure gives -1, which never matches an expected count.
    static int pageCount(const QString& pdf)
    {
        QByteArray text;
        return tool(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), pdf}, &text) == 0
                   ? text.trimmed().toInt()
                   : -1;
    }

    // One page at a low resolution, as raw pixels.
    QImage rasterise(const QString& pdf, int page) const
    {
        // -singlefile makes pdftoppm write root plus ".png" with no page number appended, and -f
        // and -l both set to n render exactly that page; 30 dpi keeps the images small.
        const QString root = path(QStringLiteral("raster-%1").arg(page));
        const QString n = QString::number(page);
        if (tool(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-f"), n,
                  QStringLiteral("-l"), n, QStringLiteral("-singlefile"), QStringLiteral("-png"),
                  pdf, root}) != 0) {
            // A null image means the rendering failed; callers assert it is not null before
            // comparing.
            return {};
        }
        // The image is loaded into memory first, so its file can be removed at once and the next
        // page can reuse the name.
        const QImage image(root + QStringLiteral(".png"));
        QFile::remove(root + QStringLiteral(".png"));
        // Converting to RGB32 makes images from different renderings comparable pixel by pixel,
        // whatever format pdftoppm saved.
        return image.convertToFormat(QImage::Format_RGB32);
    }

    // Reads log.txt again on each call, so a polling loop sees lines the running program has just
    // appended.
    QString log() const
    {
        return QString::fromUtf8(readBytes(profile() + QStringLiteral("/log.txt")));
    }

    QStringList entries(const QString& folder) const
    {
        // Hidden entries are included so dot-files and temporary names left behind are counted;
        // sorting by name makes the list comparable with a fixed one.
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                      QDir::Name);
    }
};

// Five arguments go to two jobs: three sound sources, one missing file and one text file named
// .pdf. The report must still follow argument order, the failures must not stop the later files,
// and the exit code is 1.
TEST_F(CliWatermarkTest, ReportsEveryFileInArgumentOrderAndGoesOnAfterFailures)
{
    makePdf(QStringLiteral("a.pdf"), {QStringLiteral("--pages"), QStringLiteral("3")});
    // The name starts with a dash; it is read as a file only because it follows "--" on the
    // command line.
    makePdf(QStringLiteral("-x.pdf"), {QStringLiteral("--pages"), QStringLiteral("2")});
    makePdf(QStringLiteral("b.pdf"),
            {QStringLiteral("--mixed"), QStringLiteral("--pages"), QStringLiteral("4")});
    writeFile(QStringLiteral("notpdf.pdf"), "just some text, not a PDF\n");
    const QStringList sources{QStringLiteral("a.pdf"), QStringLiteral("-x.pdf"),
                              QStringLiteral("b.pdf"), QStringLiteral("notpdf.pdf")};
    std::map<QString, QByteArray> before;
    for (const QString& s : sources) {
        before[s] = readBytes(path(s));
    }
    const QString out = path(QStringLiteral("out"));

    // "--" ends the options, so "-x.pdf" and everything after it are taken as sources.
    const CliRun r = inProfile({QStringLiteral("--output-dir"), out, QStringLiteral("--jobs"),
                                QStringLiteral("2"), QStringLiteral("--"), QStringLiteral("a.pdf"),
                                QStringLiteral("-x.pdf"), QStringLiteral("missing.pdf"),
                                QStringLiteral("notpdf.pdf"), QStringLiteral("b.pdf")});

    EXPECT_EQ(r.exitCode, 1) << qPrintable(r.err);
    // Lines come out in argument order even though two files are processed at once; b.pdf, given
    // last, is reported last.
    EXPECT_EQ(r.out, QStringLiteral("ok a.pdf -> %1/a_new.pdf\n"
                                    "ok -x.pdf -> %1/-x_new.pdf\n"
                                    "failed missing.pdf: no such file\n"
                                    "failed notpdf.pdf: not a PDF file\n"
                                    "ok b.pdf -> %1/b_new.pdf\n")
                         .arg(out));
    // Only whole outputs: no temporary names in the output folder, no
    // working copies left in the private folder.
    EXPECT_EQ(entries(out), (QStringList{QStringLiteral("-x_new.pdf"), QStringLiteral("a_new.pdf"),
                                         QStringLiteral("b_new.pdf")}));
    EXPECT_TRUE(entries(privateTemp()).filter(QStringLiteral(".pdf")).isEmpty())
        << qPrintable(entries(privateTemp()).join(u' '));
    for (const auto& [source, pages] :
         {std::pair{QStringLiteral("a"), 3}, std::pair{QStringLiteral("-x"), 2},
          std::pair{QStringLiteral("b"), 4}}) {
        const QString output = QStringLiteral("%1/%2_new.pdf").arg(out, source);
        // Each output starts with a PDF 1.4 header, passes qpdf --check and has as many pages as
        // its source: 3, 2 and 4.
        EXPECT_TRUE(readBytes(output).startsWith("%PDF-1.4\n")) << qPrintable(output);
        EXPECT_EQ(tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), output}), 0)
            << qPrintable(output);
        EXPECT_EQ(pageCount(output), pages) << qPrintable(output);
    }
    for (const auto& [source, bytes] : before) {
        EXPECT_EQ(readBytes(path(source)), bytes) << "source changed: " << qPrintable(source);
    }
    const QString text = log();
    // The log must name all five arguments, missing.pdf included, so a file that is never opened
    // is still logged as processed.
    for (const QString& s : sources + QStringList{QStringLiteral("missing.pdf")}) {
        EXPECT_TRUE(text.contains(QStringLiteral("process %1").arg(s))) << qPrintable(s);
    }
    // The three "end ok." and two "end err. " counts match the three successes and two failures
    // reported on stdout.
    EXPECT_EQ(text.count(QStringLiteral("end ok.")), 3);
    EXPECT_EQ(text.count(QStringLiteral("end err. ")), 2);
}

TEST_F(CliWatermarkTest, QuietAndJsonOutput)
{
    makePdf(QStringLiteral("a.pdf"));
    const QString out = path(QStringLiteral("out"));
    const QString okLine = QStringLiteral("ok a.pdf -> %1/a_new.pdf\n").arg(out);
    const QString failedLine = QStringLiteral("failed missing.pdf: no such file\n");
    // Each case gives the arguments that follow --output-dir, the expected exit code and the exact
    // stdout; stderr must stay empty in every case.
    struct Case
    {
        QStringList arguments;
        int exitCode;
        QString out;
    };
    // --quiet drops the ok lines but keeps failure lines; without it both kinds are printed in
    // argument order.
    const Case cases[] = {
        {{QStringLiteral("a.pdf")}, 0, okLine},
        {{QStringLiteral("--quiet"), QStringLiteral("a.pdf")}, 0, QString()},
        {{QStringLiteral("--quiet"), QStringLiteral("missing.pdf"), QStringLiteral("a.pdf")},
         1,
         failedLine},
        {{QStringLiteral("missing.pdf"), QStringLiteral("a.pdf")}, 1, failedLine + okLine},
    };
    for (const Case& c : cases) {
        const CliRun r = inProfile(QStringList{QStringLiteral("--output-dir"), out} + c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << qPrintable(c.arguments.join(u' '));
        EXPECT_EQ(r.out, c.out) << qPrintable(c.arguments.join(u' '));
        EXPECT_EQ(r.err, QString()) << qPrintable(c.arguments.join(u' '));
    }

    // With --json, one array holds an object per source in argument order; a single failure still
    // makes the exit code 1.
    const CliRun json = inProfile({QStringLiteral("--output-dir"), out, QStringLiteral("--json"),
                                   QStringLiteral("a.pdf"), QStringLiteral("missing.pdf")});
    EXPECT_EQ(json.exitCode, 1);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << qPrintable(json.out);
    ASSERT_TRUE(doc.isArray());
    const QJsonArray array = doc.array();
    ASSERT_EQ(array.size(), 2);
    const QJsonObject ok = array[0].toObject();
    EXPECT_EQ(ok[u"source"].toString(), u"a.pdf");
    EXPECT_EQ(ok[u"status"].toString(), u"ok");
    EXPECT_EQ(ok[u"output"].toString(), out + QStringLiteral("/a_new.pdf"));
    // On success "reason" is null, and on failure "output" is null, so each object has the same
    // keys whichever way its file went.
    EXPECT_TRUE(ok[u"reason"].isNull());
    const QJsonObject failed = array[1].toObject();
    EXPECT_EQ(failed[u"source"].toString(), u"missing.pdf");
    EXPECT_EQ(failed[u"status"].toString(), u"failed");
    EXPECT_TRUE(failed[u"output"].isNull());
    EXPECT_EQ(failed[u"reason"].toString(), u"no such file");

    // --quiet keeps only the failures, still as one JSON array.
    const CliRun quiet = inProfile({QStringLiteral("--output-dir"), out, QStringLiteral("--json"),
                                    QStringLiteral("--quiet"), QStringLiteral("a.pdf")});
    // With only a success and --quiet the run exits 0, and the parsed array is compared with an
    // empty one.
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(QJsonDocument::fromJson(quiet.out.toUtf8()).array(), QJsonArray());
}

// Sources named in the list are processed after those on the command line, even though d.pdf is
// the only one and --files-from comes after it.
TEST_F(CliWatermarkTest, FilesFromAddsTheListedSourcesAfterTheArguments)
{
    for (const char* name : {"a.pdf", "b.pdf", "d.pdf"}) {
        makePdf(QString::fromUtf8(name));
    }
    const QString out = path(QStringLiteral("out"));
    // A blank line, a line of spaces, CRLF line ends and no end on the last line.
    writeFile(QStringLiteral("list.txt"),
              "b.pdf\r\n\r\n  \nmissing.pdf\n" + path(QStringLiteral("a.pdf")).toUtf8());
    // One job keeps processing in the same order as the report, so the expected lines below fix
    // the order exactly.
    const CliRun r = inProfile({QStringLiteral("--output-dir"), out, QStringLiteral("--jobs"),
                                QStringLiteral("1"), QStringLiteral("d.pdf"),
                                QStringLiteral("--files-from"), QStringLiteral("list.txt")});
    EXPECT_EQ(r.exitCode, 1) << qPrintable(r.err);
    // The blank line and the line of spaces add no entries, the CR of each CRLF is dropped, and
    // the last line is read without a line end; the absolute path from the list is reported as it
    // was written.
    EXPECT_EQ(r.out, QStringLiteral("ok d.pdf -> %1/d_new.pdf\n"
                                    "ok b.pdf -> %1/b_new.pdf\n"
                                    "failed missing.pdf: no such file\n"
                                    "ok %2 -> %1/a_new.pdf\n")
                         .arg(out, path(QStringLiteral("a.pdf"))));
    EXPECT_EQ(entries(out), (QStringList{QStringLiteral("a_new.pdf"), QStringLiteral("b_new.pdf"),
                                         QStringLiteral("d_new.pdf")}));

    // "-" reads the list from standard input; the list alone is enough.
    QProcess process;
    // With "-" the list comes from standard input, and no source is given on the command line.
    start(process,
          {QStringLiteral("--profile"), profile(), QStringLiteral("--output-dir"),
           path(QStringLiteral("out2")), QStringLiteral("--files-from"), QStringLiteral("-")});
    process.write("a.pdf\r\nb.pdf\n\n");
    // Closing the write channel gives the program end of input, which ends the list.
    process.closeWriteChannel();
    const CliRun piped = finish(process);
    // Two names from standard input, with CRLF and a trailing blank line, are enough for a
    // successful run.
    EXPECT_EQ(piped.exitCode, 0) << qPrintable(piped.err);
    EXPECT_EQ(piped.out, QStringLiteral("ok a.pdf -> %1/a_new.pdf\n"
                                        "ok b.pdf -> %1/b_new.pdf\n")
                             .arg(path(QStringLiteral("out2"))));
}

// --json-lines prints one JSON object per line, with no surrounding array, as each file ends.
TEST_F(CliWatermarkTest, JsonLinesPrintsOneObjectPerFile)
{
    makePdf(QStringLiteral("a.pdf"));
    makePdf(QStringLiteral("b.pdf"));
    const QString out = path(QStringLiteral("out"));
    struct Expected
    {
        QString source;
        // An empty output marks an expected failure; the status and the null checks below are
        // derived from it.
        QString output; // empty: failed
        QString reason;
    };
    struct Case
    {
        QStringList arguments;
        std::vector<Expected> lines;
    };
    const Expected a{QStringLiteral("a.pdf"), out + QStringLiteral("/a_new.pdf"), QString()};
    const Expected b{QStringLiteral("b.pdf"), out + QStringLiteral("/b_new.pdf"), QString()};
    const Expected missing{QStringLiteral("missing.pdf"), QString(),
                           QStringLiteral("no such file")};
    // Both cases include missing.pdf, so every run is expected to exit 1.
    const Case cases[] = {
        {{QStringLiteral("a.pdf"), QStringLiteral("missing.pdf"), QStringLiteral("b.pdf")},
         {a, missing, b}},
        // --quiet keeps only the failures, as it does for --json.
        {{QStringLiteral("--quiet"), QStringLiteral("a.pdf"), QStringLiteral("missing.pdf")},
         {missing}},
    };
    for (const Case& c : cases) {
        const CliRun r =
            inProfile(QStringList{QStringLiteral("--output-dir"), out, QStringLiteral("--jobs"),
                                  QStringLiteral("1"), QStringLiteral("--json-lines")} +
                      c.arguments);
        const QString what = c.arguments.join(u' ');
        EXPECT_EQ(r.exitCode, 1) << qPrintable(what);
        EXPECT_EQ(r.err, QString()) << qPrintable(what);
        ASSERT_TRUE(r.out.endsWith(u'\n')) << qPrintable(r.out);
        // The final line end is dropped before splitting, so "x\ny\n" gives two lines and not a
        // third empty one.
        const QStringList lines = r.out.chopped(1).split(u'\n');
        ASSERT_EQ(lines.size(), qsizetype(c.lines.size())) << qPrintable(r.out);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const QString& line = lines[qsizetype(i)];
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
            ASSERT_EQ(error.error, QJsonParseError::NoError) << qPrintable(line);
            ASSERT_TRUE(doc.isObject()) << qPrintable(line);
            const QJsonObject object = doc.object();
            const Expected& e = c.lines[i];
            // QJsonObject returns its keys sorted, so comparing them with this sorted list checks
            // that there are exactly these four.
            EXPECT_EQ(object.keys(),
                      (QStringList{QStringLiteral("output"), QStringLiteral("reason"),
                                   QStringLiteral("source"), QStringLiteral("status")}));
            EXPECT_EQ(object[u"source"].toString(), e.source);
            EXPECT_EQ(object[u"status"].toString(),
                      e.output.isEmpty() ? QStringLiteral("failed") : QStringLiteral("ok"));
            // toString() on a null value gives an empty string, so isNull() is checked as well to
            // tell a null field from an empty one.
            EXPECT_EQ(object[u"output"].isNull(), e.output.isEmpty()) << qPrintable(line);
            EXPECT_EQ(object[u"output"].toString(), e.output);
            EXPECT_EQ(object[u"reason"].isNull(), e.reason.isEmpty()) << qPrintable(line);
            EXPECT_EQ(object[u"reason"].toString(), e.reason);
        }
    }
}

// A template name must match a catalogue entry exactly, with the same case, and a relative path to
// a template file is refused; each name is tried in both watermark and preview mode.
TEST_F(CliWatermarkTest, UnknownTemplateIsAUsageErrorBeforeAnyFile)
{
    makePdf(QStringLiteral("a.pdf"));
    const QString out = path(QStringLiteral("out"));
    // Only catalogue entries are templates; a path to a template file is not.
    for (const QString& name : {QStringLiteral("Nope"), QStringLiteral("demo 1"),
                                QStringLiteral("../templates/Demo 1")}) {
        for (const QStringList& mode :
             {QStringList{QStringLiteral("--output-dir"), out, QStringLiteral("a.pdf")},
              QStringList{QStringLiteral("--preview"), QStringLiteral("a.pdf"),
                          QStringLiteral("a.png")}}) {
            const CliRun r = inProfile(QStringList{QStringLiteral("--template"), name} + mode);
            // An unknown template is a usage error (exit 2) with nothing on stdout, whatever the
            // mode.
            EXPECT_EQ(r.exitCode, 2) << qPrintable(name);
            EXPECT_EQ(r.out, QString());
            EXPECT_TRUE(r.err.contains(QStringLiteral("unknown template"))) << qPrintable(r.err);
        }
    }
    // Afterwards no output folder exists, no preview image was written, and the log names no
    // processed file, so the check comes before any file is touched.
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("a.png"))));
    EXPECT_FALSE(log().contains(QStringLiteral("process ")));
}

// These refusals belong to one file, so they exit 1 with a "failed" line rather than 2, and the
// source keeps its bytes.
TEST_F(CliWatermarkTest, RefusedOutputsFailTheFileAndLeaveTheSource)
{
    makePdf(QStringLiteral("a.pdf"));
    writeFile(QStringLiteral("plain-file"), "x");
    const QByteArray source = readBytes(path(QStringLiteral("a.pdf")));
    const std::pair<QStringList, QString> cases[] = {
        // A file where the output folder should be; root may write anywhere,
        // so a read-only folder would not do.
        {{QStringLiteral("--output-dir"), path(QStringLiteral("plain-file"))},
         QStringLiteral("output folder not writable")},
        {{QStringLiteral("--output-dir"), m_home.path(), QStringLiteral("--suffix"), QString()},
         QStringLiteral("output would overwrite the source")},
        {{QStringLiteral("--output-dir"), m_home.path(), QStringLiteral("--suffix=")},
         QStringLiteral("output would overwrite the source")},
    };
    for (const auto& [arguments, reason] : cases) {
        const CliRun r = inProfile(arguments + QStringList{QStringLiteral("a.pdf")});
        EXPECT_EQ(r.exitCode, 1) << qPrintable(arguments.join(u' '));
        EXPECT_EQ(r.out, QStringLiteral("failed a.pdf: %1\n").arg(reason));
        // The source is read back after each case and must be unchanged.
        EXPECT_EQ(readBytes(path(QStringLiteral("a.pdf"))), source);
    }
    // The plain file still holds "x", so the refused folder was neither replaced nor written into.
    EXPECT_EQ(readBytes(path(QStringLiteral("plain-file"))), "x");
}

// Sources as they come: a page qpdf's repair loses, a document without
// pages, an owner's restrictions, a password to open. Each fails with a
// reason a user can act on and writes nothing, or is written keeping its
// source's encryption.
TEST_F(CliWatermarkTest, LostPagesEmptyDocumentsAndEncryptedSources)
{
    // Four sources are built from one three-page sample, one for each way a file can fail or
    // succeed: a lost page, no pages, restrictions only, and a password to open.
    makePdf(QStringLiteral("sample.pdf"), {QStringLiteral("--pages"), QStringLiteral("3")});
    const QString sample = path(QStringLiteral("sample.pdf"));
    // A page dictionary holding data nested too deep for qpdf's parser.
    ASSERT_EQ(tool(QStringLiteral("qpdf"),
                   {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), sample,
                    path(QStringLiteral("qdf.pdf"))}),
              0);
    QByteArray lost = readBytes(path(QStringLiteral("qdf.pdf")));
    // The second search starts one byte after the first match, so it finds the second page; "/Type
    // /Pages" does not match because the pattern needs a line end right after "Page".
    const qsizetype secondPage = lost.indexOf("/Type /Page\n", lost.indexOf("/Type /Page\n") + 1);
    ASSERT_GT(secondPage, 0);
    // The key goes in just before that /Type entry, inside the same dictionary, so page 2 is the
    // only page that carries it.
    lost.insert(secondPage, "/Deep " + QByteArray(600, '[') + QByteArray(600, ']') + "\n  ");
    writeFile(QStringLiteral("lost.pdf"), lost);
    // A catalog whose page tree has an empty /Kids array and a /Count of 0.
    writeFile(QStringLiteral("empty.pdf"),
              "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
              "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
              "trailer << /Root 1 0 R >>\n%%EOF\n");
    // An empty user password and the owner password "owner" with 256-bit keys and printing turned
    // off: the file opens without a password but carries restrictions.
    ASSERT_EQ(tool(QStringLiteral("qpdf"),
                   {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                    QStringLiteral("256"), QStringLiteral("--print=none"), QStringLiteral("--"),
                    sample, path(QStringLiteral("restricted.pdf"))}),
              0);
    // The user password "open sesame" is needed to open this file.
    ASSERT_EQ(tool(QStringLiteral("qpdf"),
                   {QStringLiteral("--encrypt"), QStringLiteral("open sesame"),
                    QStringLiteral("owner"), QStringLiteral("256"), QStringLiteral("--"), sample,
                    path(QStringLiteral("locked.pdf"))}),
              0);
    // The password line ends with a line end; the run that uses this file succeeds, so the line
    // end is not taken as part of the password.
    writeFile(QStringLiteral("password.txt"), "open sesame\n");
    const QString out = path(QStringLiteral("out"));
    // Gives qpdf's encryption report for a file; output and source are both read with the same
    // password, so their reports can be compared.
    auto showEncryption = [](const QString& pdf) {
        QByteArray text;
        tool(QStringLiteral("qpdf"),
             {QStringLiteral("--show-encryption"), QStringLiteral("--password=open sesame"), pdf},
             &text);
        return text;
    };

    // All four sources go to one run: three fail with a reason a user can act on and only the
    // restricted file is written.
    CliRun r = inProfile({QStringLiteral("--output-dir"), out, QStringLiteral("lost.pdf"),
                          QStringLiteral("empty.pdf"), QStringLiteral("restricted.pdf"),
                          QStringLiteral("locked.pdf")});
    EXPECT_EQ(r.exitCode, 1) << qPrintable(r.err);
    EXPECT_EQ(r.out, QStringLiteral("failed lost.pdf: a page could not be read\n"
                                    "failed empty.pdf: the document has no pages\n"
                                    "ok restricted.pdf -> %1/restricted_new.pdf\n"
                                    "failed locked.pdf: password required (give it with "
                                    "--password-file)\n")
                         .arg(out));
    EXPECT_EQ(entries(out), QStringList{QStringLiteral("restricted_new.pdf")});
    const QString restricted = out + QStringLiteral("/restricted_new.pdf");
    // The output carries the same encryption as its restricted source and keeps all three pages.
    EXPECT_EQ(showEncryption(restricted), showEncryption(path(QStringLiteral("restricted.pdf"))));
    EXPECT_EQ(pageCount(restricted), 3);
    // The library's own words are in the log.
    EXPECT_TRUE(log().contains(QStringLiteral("page 2 of the working copy is lost")));

    // The password from a file: the output needs the same password.
    r = inProfile({QStringLiteral("--output-dir"), out, QStringLiteral("--password-file"),
                   path(QStringLiteral("password.txt")), QStringLiteral("locked.pdf")});
    // With the password read from the file, the locked source is processed and the run exits 0.
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    const QString locked = out + QStringLiteral("/locked_new.pdf");
    EXPECT_EQ(showEncryption(locked), showEncryption(path(QStringLiteral("locked.pdf"))));
    // qpdf --requires-password exits 0 only when the file needs a password to open, so the output
    // stays locked.
    EXPECT_EQ(tool(QStringLiteral("qpdf"), {QStringLiteral("--requires-password"), locked}), 0);

    // From standard input: a wrong one is told apart from none.
    QProcess process;
    // "-" makes the program read the password from standard input, here a wrong one.
    start(process, {QStringLiteral("--profile"), profile(), QStringLiteral("--output-dir"),
                    path(QStringLiteral("out2")), QStringLiteral("--password-file"),
                    QStringLiteral("-"), QStringLiteral("locked.pdf")});
    process.write("guess\n");
    process.closeWriteChannel();
    r = finish(process);
    EXPECT_EQ(r.exitCode, 1);
    // A wrong password gets its own reason, different from the one for a missing password, and no
    // output is written.
    EXPECT_EQ(r.out, QStringLiteral("failed locked.pdf: the password given does not open it\n"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out2/locked_new.pdf"))));

    // A password file that cannot be read ends the run with exit 2 rather than failing the file.
    r = inProfile({QStringLiteral("--password-file"), path(QStringLiteral("none.txt")),
                   QStringLiteral("locked.pdf")});
    EXPECT_EQ(r.exitCode, 2) << "an unreadable password file is a usage error";
}

// Four sources of different kinds are watermarked with one job and with four jobs; each pair of
// outputs must match byte for byte apart from the document ID.
TEST_F(CliWatermarkTest, ParallelJobsWriteTheSameFilesAsOneAtATime)
{
    const std::pair<QString, QStringList> sources[] = {
        {QStringLiteral("plain.pdf"), {QStringLiteral("--pages"), QStringLiteral("5")}},
        {QStringLiteral("mixed.pdf"),
         {QStringLiteral("--mixed"), QStringLiteral("--pages"), QStringLiteral("6")}},
        {QStringLiteral("turned.pdf"), {QStringLiteral("--rotate"), QStringLiteral("90")}},
        {QStringLiteral("columns.pdf"), {QStringLiteral("--columns"), QStringLiteral("2")}},
    };
    QStringList names;
    for (const auto& [name, extra] : sources) {
        makePdf(name, extra);
        names << name;
    }
    for (const QString& jobs : {QStringLiteral("1"), QStringLiteral("4")}) {
        // Each job count writes into its own folder, out-1 or out-4, so the two runs cannot
        // overwrite each other.
        const CliRun r = inProfile(QStringList{QStringLiteral("--output-dir"),
                                               path(QStringLiteral("out-") + jobs),
                                               QStringLiteral("--jobs"), jobs} +
                                   names);
        ASSERT_EQ(r.exitCode, 0) << qPrintable(r.out + r.err);
    }
    for (const QString& name : names) {
        // completeBaseName turns "plain.pdf" into "plain", so the output is "plain_new.pdf".
        const QString output = QFileInfo(name).completeBaseName() + QStringLiteral("_new.pdf");
        const QByteArray one = readBytes(path(QStringLiteral("out-1/") + output));
        const QByteArray four = readBytes(path(QStringLiteral("out-4/") + output));
        // A non-empty single-job output keeps the comparison from passing on two missing files.
        ASSERT_FALSE(one.isEmpty()) << qPrintable(output);
        EXPECT_EQ(withoutId(one), withoutId(four)) << qPrintable(output);
    }
}

TEST_F(CliWatermarkTest, CommandLineSettingsHoldForThisRunOnly)
{
    makePdf(QStringLiteral("a.pdf"), {QStringLiteral("--pages"), QStringLiteral("3")});
    // A listing first creates the profile, so preference.xml exists and can be kept for
    // comparison.
    ASSERT_EQ(inProfile({QStringLiteral("--list-templates")}).exitCode, 0);
    const QString prefs = profile() + QStringLiteral("/preference.xml");
    const QByteArray storedPrefs = readBytes(prefs);
    const QString out = path(QStringLiteral("pages"));

    // --pages first and --suffix -first apply to this run only; the stored preferences must come
    // out unchanged.
    const CliRun r = inProfile({QStringLiteral("--pages"), QStringLiteral("first"),
                                QStringLiteral("--output-dir"), out, QStringLiteral("--suffix"),
                                QStringLiteral("-first"), QStringLiteral("a.pdf")});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    const QString output = out + QStringLiteral("/a-first.pdf");
    EXPECT_EQ(r.out, QStringLiteral("ok a.pdf -> %1\n").arg(output));
    EXPECT_EQ(readBytes(prefs), storedPrefs);

    // Only the first page carries the watermark.
    const QString source = path(QStringLiteral("a.pdf"));
    // Page 1 must differ from the source's page 1, while pages 2 and 3 must equal the source's
    // pages pixel for pixel at 30 dpi.
    const QImage first = rasterise(output, 1);
    ASSERT_FALSE(first.isNull());
    EXPECT_NE(first, rasterise(source, 1));
    for (int page : {2, 3}) {
        const QImage watermarked = rasterise(output, page);
        ASSERT_FALSE(watermarked.isNull());
        EXPECT_EQ(watermarked, rasterise(source, page)) << "page " << page;
    }
}

TEST_F(CliWatermarkTest, TerminationStopsTheRunWithoutPartialOutputs)
{
    // Large enough that qpdf is still busy when the signal arrives.
    makePdf(QStringLiteral("big.pdf"), {QStringLiteral("--pages"), QStringLiteral("20000"),
                                        QStringLiteral("--lines"), QStringLiteral("5")});
    makePdf(QStringLiteral("a.pdf"));
    makePdf(QStringLiteral("b.pdf"));
    const QString out = path(QStringLiteral("out"));

    QProcess process;
    start(process, {QStringLiteral("--profile"), profile(), QStringLiteral("--output-dir"), out,
                    QStringLiteral("--jobs"), QStringLiteral("1"), QStringLiteral("big.pdf"),
                    QStringLiteral("a.pdf"), QStringLiteral("b.pdf")});
    ASSERT_TRUE(process.waitForStarted());
    // Polls the log every 10 ms, for at most 3000 tries or about 30 seconds, until big.pdf is
    // being processed.
    for (int i = 0; i < 3000 && !log().contains(QStringLiteral("process big.pdf")); ++i) {
        QThread::msleep(10);
    }
    ASSERT_TRUE(log().contains(QStringLiteral("process big.pdf")));
    process.terminate(); // SIGTERM
    const CliRun r = finish(process);

    EXPECT_EQ(r.exitCode, 1) << qPrintable(r.err);
    // SkipEmptyParts drops the empty piece after the last line end, so three lines are expected.
    QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << qPrintable(r.out);
    // The running file may have got past qpdf before the signal came.
    EXPECT_TRUE(lines[0] == u"failed big.pdf: stopped" || lines[0].startsWith(u"ok big.pdf -> "))
        << qPrintable(lines[0]);
    // The files that had not started are reported as stopped, in argument order.
    EXPECT_EQ(lines[1], u"failed a.pdf: stopped");
    EXPECT_EQ(lines[2], u"failed b.pdf: stopped");
    const QStringList written = entries(out);
    // The output folder is either empty or holds only big.pdf's finished output, never a partial
    // file.
    EXPECT_TRUE(written.isEmpty() || written == QStringList{QStringLiteral("big_new.pdf")})
        << qPrintable(written.join(u' '));
    // No working copies are left in the private folder after the stop.
    EXPECT_TRUE(entries(privateTemp()).filter(QStringLiteral(".pdf")).isEmpty())
        << qPrintable(entries(privateTemp()).join(u' '));
    EXPECT_TRUE(log().contains(QStringLiteral("exit inst"))) << "the program ended normally";
}

// Pixels close to `colour` (COLORREF order: red in the low byte).
int pixelsNear(const QImage& image, std::uint32_t colour)
{
    // Converting to RGB32 first makes every scanline an array of QRgb, which the loop below reads
    // directly.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // The colour holds red in the low byte, so 0x0000FF gives r 255, g 0, b 0.
    const int r = int(colour & 0xFF);
    const int g = int((colour >> 8) & 0xFF);
    const int b = int((colour >> 16) & 0xFF);
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            // A pixel counts when each channel differs by at most 11, so small changes from
            // anti-aliasing or compression still match.
            if (std::abs(qRed(line[x]) - r) < 12 && std::abs(qGreen(line[x]) - g) < 12 &&
                std::abs(qBlue(line[x]) - b) < 12) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(CliWatermarkTest, PreviewWritesTheWatermarkedFirstPage)
{
    makePdf(QStringLiteral("a4.pdf"), {QStringLiteral("--pages"), QStringLiteral("2")});
    // The format follows the extension whatever its case: ".png" and ".PnG" give PNG, while ".bmp"
    // and a name with no extension give BMP; each file is checked by its leading bytes.
    const std::pair<QString, QByteArray> outputs[] = {
        {QStringLiteral("preview.png"), QByteArray("\x89PNG")},
        {QStringLiteral("preview.PnG"), QByteArray("\x89PNG")},
        {QStringLiteral("preview.bmp"), QByteArray("BM")},
        {QStringLiteral("preview"), QByteArray("BM")},
    };
    for (const auto& [name, magic] : outputs) {
        const CliRun r = inProfile({QStringLiteral("--preview"), QStringLiteral("a4.pdf"), name});
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
        // A preview prints nothing on stdout.
        EXPECT_EQ(r.out, QString());
        EXPECT_TRUE(readBytes(path(name)).startsWith(magic)) << qPrintable(name);
    }

    const QImage preview(path(QStringLiteral("preview.png")));
    ASSERT_FALSE(preview.isNull());
    EXPECT_EQ(preview.width(), 1240); // the rasteriser's 150 dpi on A4
    // The text colour is read from the profile's demo layer, so the check follows what the
    // template says.
    ikm::config::LayerSettings layer;
    ikm::config::LoadLayerConf00(profile() + QStringLiteral("/templates"),
                                 QStringLiteral("Demo 1_Layer 1"), layer);
    // More than 200 pixels near that colour show that the watermark text was drawn on the page.
    EXPECT_GT(pixelsNear(preview, layer.TextColor), 200) << "the watermark text is drawn";

    // The page images are the run's own and are removed afterwards; only the
    // reference raster that every run measures the image scale on stays.
    QStringList images = entries(privateTemp()).filter(QStringLiteral(".png"));
    // The reference raster is the one PNG allowed to stay in the private folder.
    images.removeAll(QStringLiteral("ikm_base.png"));
    EXPECT_TRUE(images.isEmpty()) << qPrintable(images.join(u' '));
    // No "Inkmark_orig" entry is left in the private folder after the preview.
    EXPECT_FALSE(QFileInfo::exists(privateTemp() + QStringLiteral("/Inkmark_orig")));
}

// A source that needs a password is previewed through a decrypted copy that
// does not outlive the run; without the password the user is told how to give it.
TEST_F(CliWatermarkTest, PreviewOfAPasswordProtectedSource)
{
    makePdf(QStringLiteral("a.pdf"));
    ASSERT_EQ(tool(QStringLiteral("qpdf"),
                   {QStringLiteral("--encrypt"), QStringLiteral("open sesame"),
                    QStringLiteral("owner"), QStringLiteral("256"), QStringLiteral("--"),
                    path(QStringLiteral("a.pdf")), path(QStringLiteral("locked.pdf"))}),
              0);
    writeFile(QStringLiteral("password.txt"), "open sesame\n");
    writeFile(QStringLiteral("wrong.txt"), "guess\n");
    const QByteArray source = readBytes(path(QStringLiteral("locked.pdf")));
    const QStringList preview{QStringLiteral("--preview"), QStringLiteral("locked.pdf"),
                              QStringLiteral("out.png")};

    // Without a password the preview fails with exit 1, not 2, and tells the user which option
    // takes the password.
    CliRun r = inProfile(preview);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("inkmark-cli: locked.pdf: password required (give it with "
                                    "--password-file)\n"));
    // A wrong password gets its own message, and neither attempt writes out.png.
    r = inProfile(
        QStringList{QStringLiteral("--password-file"), path(QStringLiteral("wrong.txt"))} +
        preview);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              QStringLiteral("inkmark-cli: locked.pdf: the password given does not open it\n"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out.png"))));

    r = inProfile(
        QStringList{QStringLiteral("--password-file"), path(QStringLiteral("password.txt"))} +
        preview);
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    const QImage image(path(QStringLiteral("out.png")));
    // The decrypted preview has the same 1240-pixel width as an unencrypted A4 page.
    EXPECT_EQ(image.width(), 1240);
    ikm::config::LayerSettings layer;
    ikm::config::LoadLayerConf00(profile() + QStringLiteral("/templates"),
                                 QStringLiteral("Demo 1_Layer 1"), layer);
    EXPECT_GT(pixelsNear(image, layer.TextColor), 200) << "the watermark text is drawn";
    // The locked source keeps its bytes after the preview.
    EXPECT_EQ(readBytes(path(QStringLiteral("locked.pdf"))), source);
    EXPECT_TRUE(entries(privateTemp()).filter(QStringLiteral(".pdf")).isEmpty())
        << "the decrypted copy is removed";
}

TEST_F(CliWatermarkTest, PreviewFailures)
{
    makePdf(QStringLiteral("a.pdf"));
    writeFile(QStringLiteral("text.pdf"), "not a PDF at all\n");
    const QByteArray source = readBytes(path(QStringLiteral("a.pdf")));
    // Each case gives the input, the output image and the expected exit code: an input that is not
    // a PDF or is missing exits 1, while an output naming the input exits 2.
    const std::tuple<QString, QString, int> cases[] = {
        {QStringLiteral("text.pdf"), QStringLiteral("out.png"), 1},
        {QStringLiteral("missing.pdf"), QStringLiteral("out.png"), 1},
        {QStringLiteral("a.pdf"), QStringLiteral("a.pdf"), 2},
        {QStringLiteral("a.pdf"), QStringLiteral("./sub/../a.pdf"), 2},
    };
    for (const auto& [input, output, exitCode] : cases) {
        const CliRun r = inProfile({QStringLiteral("--preview"), input, output});
        EXPECT_EQ(r.exitCode, exitCode) << qPrintable(input + u' ' + output);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("inkmark-cli: "))) << qPrintable(r.err);
        // Each failure writes exactly one line to stderr, with the program's prefix.
        EXPECT_EQ(r.err.count(u'\n'), 1) << qPrintable(r.err);
    }
    // No case leaves out.png behind, and a.pdf keeps its bytes even when it was named as the
    // output.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out.png"))));
    EXPECT_EQ(readBytes(path(QStringLiteral("a.pdf"))), source);
}

} // namespace
