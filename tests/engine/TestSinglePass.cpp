// A sound source is watermarked straight from its own bytes (a packed one
// written anew, packed as it was); every other source goes through qpdf's
// working copy. Which sources take which path, that both paths draw the same
// pages, that a source that changes between reading and writing fails
// without writing anything, and that damage met only while a packed source
// is written anew falls back on the working copy.

#include "engine/PdfWatermark.h"

#include "HostileFixtures.h"
#include "PdfFixtures.h"
#include "common/ScopedLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <string>

using namespace ikm;
using namespace ikm::engine;
using namespace ikm::test;

namespace {

// The exact log line that shows a job took the single pass; watermark() and the change test look
// for it among the captured lines, so it must match the engine's wording character for character.
const QString kSinglePass = QStringLiteral("watermarking the source in a single pass");

QString p(const char* text)
{
    return QString::fromUtf8(text);
}

// A 300 by 200 page filling a 40 by 40 square in RGB (0,1,0) at (10,10), so both paths have
// something to rasterize and compare.
FixturePage greenPage()
{
    FixturePage page;
    page.mediaBox = QRectF(0, 0, 300, 200);
    page.content = "0 1 0 rg 10 10 40 40 re f\n";
    return page;
}

// A two-page source written by libqpdf at `version`.
void writePlain(const QString& path, const char* version = "1.4")
{
    FixtureOptions options;
    options.version = version;
    writeFixturePdf(path, {greenPage(), greenPage()}, options);
}

// Writes a plain two-page file beside `path`, has qpdf convert it into `path` with `options`, then
// deletes the intermediate. A nonzero exit only records a failure, so callers check HasFailure().
// It returns `path` so it fits PathCase::make.
QString qpdfTo(const QString& path, const QStringList& options)
{
    const QString plainCopy = path + QStringLiteral(".plain.pdf");
    writePlain(plainCopy);
    int rc = -1;
    // qpdf takes its options first, then the input file, then the output file.
    const QString said = runQpdf(options + QStringList{plainCopy, path}, &rc);
    EXPECT_EQ(rc, 0) << said.toStdString();
    QFile::remove(plainCopy);
    return path;
}

// The plain source with `change` applied to its bytes.
QString changedBytes(const QString& path, const std::function<void(QByteArray&)>& change)
{
    writePlain(path);
    // The plain file goes through rewritePdf before `change` runs, so the change edits the
    // rewritten layout.
    rewritePdf(path);
    QByteArray bytes = readBytes(path);
    change(bytes);
    writeBytes(path, bytes);
    return path;
}

// An incremental update giving the document an /Info dictionary.
void appendUpdate(QByteArray& bytes)
{
    // The last "startxref" belongs to the newest section; the offset after its 9 characters, up to
    // the line end, becomes the new trailer's /Prev.
    const qsizetype startxref = bytes.lastIndexOf("startxref");
    const QByteArray previous = bytes.mid(startxref + 9).trimmed().split('\n').first();
    // The newest /Size gives the next free object number. For example, /Size 6 covers objects 0 to
    // 5, so the new object is 6 and the new /Size is 7.
    const qsizetype sizeAt = bytes.lastIndexOf("/Size ");
    const int size = bytes.mid(sizeAt + 6).split(' ').first().toInt();
    // The file length before appending is the byte offset where the new object starts, which is
    // what its xref entry must hold.
    const qsizetype object = bytes.size();
    bytes += QByteArray::number(size) + " 0 obj\n<< /Title (updated) >>\nendobj\n";
    const qsizetype xref = bytes.size();
    // A one-entry subsection: a 10-digit offset, a 5-digit generation, "n" and CR LF, making the
    // 20-byte entry that xref tables use.
    bytes += "xref\n" + QByteArray::number(size) + " 1\n" +
             QByteArray::number(object).rightJustified(10, '0') + " 00000 n\r\n";
    // The trailer names object 1 as /Root, so the document being updated must have its catalog at
    // object 1.
    bytes += "trailer\n<< /Size " + QByteArray::number(size + 1) + " /Root 1 0 R /Info " +
             QByteArray::number(size) + " 0 R /Prev " + previous + " >>\nstartxref\n" +
             QByteArray::number(xref) + "\n%%EOF\n";
}

// One source kind: `name` labels the test and its traces, `make` builds the file at the given path
// and returns it, and `singlePass` is the path expected when the working copy is not forced.
struct PathCase
{
    const char* name;
    std::function<QString(const QString& path)> make;
    bool singlePass;
};

// gtest calls this to print a parameter in failure messages; without it the struct would be shown
// as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

// The names become test names, so each must be unique and made only of letters, digits or
// underscores.
std::vector<PathCase> pathCases()
{
    return {
        {"qpdfWritten14",
         [](const QString& path) {
             writePlain(path);
             return path;
         },
         true},
        {"version13",
         [](const QString& path) {
             writePlain(path, "1.3");
             return path;
         },
         true},
        {"version17WithoutObjectStreams",
         [](const QString& path) {
             writePlain(path, "1.7");
             return path;
         },
         true},
        {"adobeExtensionAndOwnExtension",
         [](const QString& path) {
             writePlain(path, "1.7");
             // Adds an Adobe extension entry, an entry of another name and a catalog /Version. The
             // test later expects /Version and /ADBE to be gone from the output and /XYZ to
             // remain.
             rewritePdf(path, [](QPDF& pdf) {
                 pdf.getRoot().replaceKey(
                     "/Extensions",
                     QPDFObjectHandle::parse("<< /ADBE << /BaseVersion /1.7 /ExtensionLevel 3 >> "
                                             "/XYZ << /BaseVersion /1.7 /ExtensionLevel 1 >> >>"));
                 pdf.getRoot().replaceKey("/Version", QPDFObjectHandle::newName("/1.7"));
             });
             return path;
         },
         true},
        // The first page's content leaves a state open and a string
        // unended: it is drawn from a form of its own on either path.
        {"unbalancedAndOpenContent",
         [](const QString& path) {
             FixturePage open = greenPage();
             open.content = "q q 0 1 0 rg 10 10 40 40 re f\n";
             FixturePage unended = greenPage();
             unended.content = "0 1 0 rg 10 10 40 40 re f (unended";
             writeFixturePdf(path, {open, unended});
             return path;
         },
         true},
        {"shortJunkAfterTheEnd",
         [](const QString& path) {
             // 200 trailing bytes still allow the single pass, while the 4000 bytes of
             // longJunkAfterTheEnd send the source through the working copy.
             return changedBytes(path, [](QByteArray& b) { b += QByteArray(200, 'x'); });
         },
         true},

        {"emptyUserPassword",
         [](const QString& path) {
             // An empty user password with an owner password and 256-bit keys, so the file opens
             // without a password but is still encrypted.
             return qpdfTo(path, {p("--encrypt"), QString(), p("owner"), p("256"), p("--")});
         },
         false},
        {"objectStreams",
         [](const QString& path) { return qpdfTo(path, {p("--object-streams=generate")}); }, true},
        {"objectStreamsLinearized",
         [](const QString& path) {
             return qpdfTo(path, {p("--object-streams=generate"), p("--linearize")});
         },
         true},
        {"linearized", [](const QString& path) { return qpdfTo(path, {p("--linearize")}); }, false},
        {"incrementalUpdate", [](const QString& path) { return changedBytes(path, appendUpdate); },
         false},
        // The table points at the line end before each object.
        {"spaceBeforeObjects",
         [](const QString& path) {
             return changedBytes(path, [](QByteArray& b) { shiftXrefOffsets(b, -1); });
         },
         false},
        {"wrongXrefOffsets",
         [](const QString& path) {
             // Moves every table offset by five bytes, so no entry points at its object's start.
             return changedBytes(path, [](QByteArray& b) { shiftXrefOffsets(b, 5); });
         },
         false},
        {"longJunkAfterTheEnd",
         [](const QString& path) {
             return changedBytes(path, [](QByteArray& b) { b += QByteArray(4000, 'x'); });
         },
         false},
    };
}

class SourcePath : public ::testing::TestWithParam<PathCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(p("in")));
        // One fixed text layer, centered and rotated, so any difference between the two outputs
        // comes from the path taken.
        m_ctx = oneLayerJob(m_dir.path(), [](config::LayerSettings& layer) {
            layer.textContent = p("WM");
            layer.Font.lfHeight = -40;
            layer.TextColor = 0x0000FF;
            layer.Transparency = 255;
            layer.Location = config::CenterCenter;
            layer.Rotation = 30;
        });
    }

    // Watermarks `source`; true when it took the single pass.
    bool watermark(const QString& source, bool forceWorkingCopy)
    {
        ScopedLog log;
        // The flag stays set in m_ctx after this call, so every call sets it again.
        m_ctx.forceWorkingCopy = forceWorkingCopy;
        const int rc = DoPDFWatermark(source, m_ctx);
        EXPECT_EQ(rc, 0) << m_ctx.reason.toStdString();
        // A failed job is recorded by the EXPECT above, but the result still reports only whether
        // the single-pass line was logged.
        return log.lines().contains(kSinglePass);
    }

    QString moveOutput(const char* name)
    {
        // Moving the output out of the way keeps the next job's output from colliding with this
        // one.
        const QString path = m_dir.filePath(p(name));
        EXPECT_TRUE(QFile::rename(m_ctx.outputPath, path));
        return path;
    }

    QTemporaryDir m_dir;
    config::JobContext m_ctx;
};

// The bytes of object `og` from its "N G obj" to its "endobj".
QByteArray objectText(const QByteArray& file, QPDFObjGen og)
{
    // The leading newline stops "1 0 obj" from matching inside "11 0 obj".
    const QByteArray head =
        '\n' + QByteArray::number(og.getObj()) + ' ' + QByteArray::number(og.getGen()) + " obj";
    const qsizetype start = file.indexOf(head);
    const qsizetype end = file.indexOf("endobj", start);
    // `start + 1` drops that newline and `end + 6` keeps "endobj". For example, "\n4 0 obj ...
    // endobj" yields "4 0 obj ... endobj". An object that is not found yields an empty array.
    return start < 0 || end < 0 ? QByteArray() : file.mid(start + 1, end + 6 - start - 1);
}

TEST_P(SourcePath, TakesItsPathAndDrawsWhatTheWorkingCopyDraws)
{
    const PathCase& c = GetParam();
    const QString source = c.make(m_dir.filePath(p("in/source.pdf")));
    // The fixture helpers report through EXPECT, so this stops the test before watermarking a
    // broken fixture.
    ASSERT_FALSE(HasFailure()) << "fixture";
    const QByteArray sourceBytes = readBytes(source);

    // The unforced run must take the case's expected path. The forced run below must never log the
    // single pass, so `copied` always comes from the working copy.
    EXPECT_EQ(watermark(source, false), c.singlePass);
    const QString direct = moveOutput("direct.pdf");
    EXPECT_FALSE(watermark(source, true));
    const QString copied = moveOutput("copied.pdf");
    // Neither run may touch the source, and neither may leave files in the job's tmp folder.
    EXPECT_EQ(readBytes(source), sourceBytes) << "source changed";
    EXPECT_EQ(QDir(m_dir.filePath(p("tmp"))).entryList(QDir::Files), QStringList());

    for (const QString& out : {direct, copied}) {
        SCOPED_TRACE(out.toStdString());
        int rc = -1;
        const QString check = runQpdf({p("--check"), out}, &rc);
        EXPECT_EQ(rc, 0) << check.toStdString();
        QPDF pdf;
        pdf.processFile(QFile::encodeName(out).constData());
        // Encrypted outputs and object-stream cases skip the version checks that follow.
        if (pdf.isEncrypted() || QByteArray(c.name).startsWith("objectStreams")) {
            continue; // at the version its encryption or its packing needs
        }
        EXPECT_EQ(fileHead(out, 9), QByteArray("%PDF-1.4\n"));
        QPDFObjectHandle root = pdf.getRoot();
        EXPECT_FALSE(root.hasKey("/Version"));
        // Adobe's extension levels need a later version; others are kept.
        QPDFObjectHandle extensions = root.getKey("/Extensions");
        EXPECT_FALSE(extensions.isDictionary() && extensions.hasKey("/ADBE"));
        if (QByteArray(c.name) == "adobeExtensionAndOwnExtension") {
            EXPECT_TRUE(extensions.isDictionary() && extensions.hasKey("/XYZ"));
        }
    }
    EXPECT_EQ(pdfPageCount(direct), 2);
    EXPECT_EQ(pdfPageCount(copied), 2);
    for (int page = 1; page <= 2; ++page) {
        const QImage a = rasterizePage(direct, page);
        const QImage b = rasterizePage(copied, page);
        ASSERT_FALSE(a.isNull());
        // Pages must rasterize pixel for pixel the same, so the single pass draws exactly what the
        // working copy draws.
        EXPECT_EQ(a, b) << "page " << page;
    }

    // Packed sources are written anew, so only unpacked single-pass sources are expected to keep
    // the content object's bytes verbatim.
    if (c.singlePass && !QByteArray(c.name).startsWith("objectStreams")) {
        // The page's own content is copied byte for byte from the source.
        QPDF pdf;
        pdf.processFile(QFile::encodeName(source).constData());
        QPDFObjectHandle page = pdf.getAllPages().front();
        const QPDFObjGen content = page.getKey("/Contents").getObjGen();
        const QByteArray text = objectText(sourceBytes, content);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_TRUE(readBytes(direct).contains(text));
    }
}

// Each instance is named after its case, for example
// Sources/SourcePath.TakesItsPathAndDrawsWhatTheWorkingCopyDraws/linearized.
INSTANTIATE_TEST_SUITE_P(Sources, SourcePath, ::testing::ValuesIn(pathCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever happens to the source between reading and writing, the output
// must not mix two versions of it: the job fails and writes nothing.
TEST_F(SourcePath, SourceChangedBeforeWritingFailsAndWritesNothing)
{
    struct Change
    {
        const char* what;
        std::function<void(const QString& path)> apply;
    };
    const std::vector<Change> changes = {
        {"rewritten in place, same size",
         [](const QString& path) {
             QByteArray bytes = readBytes(path);
             // Breaks every object header while keeping the file the same size, so a check on size
             // alone would not notice.
             bytes.replace(" 0 obj", " 0 obk");
             writeBytes(path, bytes);
         }},
        {"cut short",
         [](const QString& path) {
             const QByteArray bytes = readBytes(path);
             writeBytes(path, bytes.left(bytes.size() / 2));
         }},
        {"grown by an update",
         [](const QString& path) {
             QByteArray bytes = readBytes(path);
             appendUpdate(bytes);
             writeBytes(path, bytes);
         }},
        {"replaced by a copy of itself",
         [](const QString& path) {
             // The bytes stay identical, so the job must notice that the file itself was replaced,
             // not only that its content changed.
             const QString other = path + QStringLiteral(".new");
             writeBytes(other, readBytes(path));
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::rename(other, path));
         }},
    };
    const QString source = m_dir.filePath(p("in/source.pdf"));
    // Each iteration rebuilds the source, because the previous change left it damaged.
    for (const bool packed : {false, true})
        for (const Change& change : changes) {
            SCOPED_TRACE(change.what);
            SCOPED_TRACE(packed ? "packed, written anew" : "plain, patched");
            if (packed) {
                qpdfTo(source, {p("--object-streams=generate")});
            } else {
                writePlain(source);
                rewritePdf(source);
            }
            bool called = false;
            // beforeSave runs between reading and writing. `called` proves the change really
            // happened inside that window.
            m_ctx.beforeSave = [&] {
                called = true;
                change.apply(source);
            };
            ScopedLog log;
            const int rc = DoPDFWatermark(source, m_ctx);
            EXPECT_TRUE(called);
            // The single-pass line is logged before the failure, so the failure comes from the
            // change and not from a fallback to the working copy.
            EXPECT_TRUE(log.lines().contains(kSinglePass));
            EXPECT_NE(rc, 0);
            EXPECT_EQ(m_ctx.reason, p("the source changed while it was in use"));
            EXPECT_TRUE(m_ctx.outputPath.isEmpty());
            // Hidden entries count too, so no partial or temporary output may survive in either
            // folder.
            EXPECT_EQ(QDir(m_dir.filePath(p("out"))).entryList(QDir::Files | QDir::Hidden),
                      QStringList());
            EXPECT_EQ(QDir(m_dir.filePath(p("tmp"))).entryList(QDir::Files | QDir::Hidden),
                      QStringList());
        }
}

// A packed source is written anew; stream data the drawing never reads goes
// over as it is, undecodable or not, as the working copy would carry it.
TEST_F(SourcePath, PackedSourceKeepsDataItCannotDecode)
{
    const QString packed = m_dir.filePath(p("in/packed.pdf"));
    qpdfTo(packed, {p("--object-streams=generate")});
    // A stream that claims Flate but holds none, reached from the catalog only.
    const QString repacked = m_dir.filePath(p("in/repacked.pdf"));
    {
        QPDF pdf;
        pdf.processFile(QFile::encodeName(packed).constData());
        // The stream holds raw text while /Filter claims Flate, so any attempt to decode it would
        // fail.
        QPDFObjectHandle data = QPDFObjectHandle::newStream(&pdf, "not deflated at all");
        data.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
        // Reachable only from the catalog, so drawing the pages never reads it.
        pdf.getRoot().replaceKey("/IkmExtra", data);
        const QByteArray name = QFile::encodeName(repacked); // the writer keeps the pointer
        QPDFWriter writer(pdf, name.constData());
        writer.setObjectStreamMode(qpdf_o_generate);
        // Without decode level none, the writer would try to decode the bogus Flate data while
        // writing.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.write();
    }
    const QByteArray bytes = readBytes(repacked);

    ScopedLog log;
    m_ctx.forceWorkingCopy = false;
    ASSERT_EQ(DoPDFWatermark(repacked, m_ctx), 0) << m_ctx.reason.toStdString();
    EXPECT_TRUE(log.lines().contains(kSinglePass)) << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(pdfPageCount(m_ctx.outputPath), 2);
    // The raw stream bytes must reach the output unchanged.
    EXPECT_TRUE(readBytes(m_ctx.outputPath).contains("not deflated at all"));
    EXPECT_EQ(readBytes(repacked), bytes) << "source changed";
    EXPECT_EQ(QDir(m_dir.filePath(p("tmp"))).entryList(QDir::Files | QDir::Hidden), QStringList());
}

} // namespace
