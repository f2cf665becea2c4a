// Damaged, odd and unfriendly sources through the whole one-file path:
// qpdf working copy, drawing, naming, saving. Every case checks the outcome
// and its reason, that the source folder is untouched, that no temporary or
// partial file is left, and that outputs are sound PDFs carrying the
// watermark where it belongs. Unbalanced q/Q and stray matrices in page
// content are covered in TestPdfCanvas (ExistingContent).

#include "engine/PdfWatermark.h"

#include "HostileFixtures.h"
#include "PdfFixtures.h"
#include "common/ScopedLog.h"
#include "config/LayerFiles.h"
#include "engine/SourcePreparation.h"
#include "pdf/ContentScan.h"
#include "pdf/PdfCanvas.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

using namespace ikm;
using namespace ikm::engine;
using namespace ikm::pdf;
using namespace ikm::test;

namespace {

// What a case must show on the pages it checks.
enum Check : unsigned {
    // Each value is its own bit, so a case joins checks with | and checkPage tests each one with
    // &. kAll below joins the first three.
    kCentre = 1,     // the layer image (opaque red) covers the displayed centre
    kText = 2,       // the blue text sits in the displayed top-left corner, nowhere else
    kOwnContent = 4, // the page's own green square is still painted
    // When set, checkPage looks only at a 60 x 60 crop around the page centre and returns,
    // ignoring every other bit.
    kBigPage = 8,    // too large to rasterise whole: only the centre is looked at
};

// Folders of one case: sources in "in" (and "elsewhere" for link targets),
// outputs in "out", working copies in "tmp".
struct Scratch
{
    // Set in SetUp to the temporary folder; every other path of the case is built from it by plain
    // string joining.
    QString root;
    // The name is appended as given, so names with spaces, quotes, dashes or a newline reach the
    // engine unchanged, as the file-name cases need.
    QString in(const QString& name) const { return root + QStringLiteral("/in/") + name; }
    QString path(const QString& relative) const { return root + QLatin1Char('/') + relative; }
};

// What `qpdf --check` must say about an output.
enum class Soundness {
    // Chosen per case and tested in the switch after `qpdf --check` has run on the output.
    Clean,    // exit 0
    Repaired, // the input was damaged and repaired: warnings (exit 3) allowed
    // The source's own check code is taken before the run, while the source is untouched, and the
    // output must give the same code.
    AsSource, // damage inside a stream is kept as it was: the source's exit code
};

// One row of hostileCases. Every field after `ok` has a default, so a row can stop early:
// {"noiseAfterHeader", make, false} expects a failure with any reason, one page and no
// rasterising.
struct HostileCase
{
    const char* name;
    // Called at the start of each test with that test's fresh Scratch; EXPECT failures raised
    // inside it are caught by the HasFailure check that follows.
    std::function<QString(const Scratch&)> make; // writes the source, returns its path
    bool ok;                                     // expected: output written
    // Matched as a case-insensitive substring of the reason, so "" accepts any reason.
    const char* reason = "";                     // for failures: a part of the reason ("" = any)
    int pages = 1;                               // pages the output must have
    // Used as given by rasterizePage and as page - 1 by pageSize.
    std::vector<int> checked = {};               // page numbers (from 1) to rasterise
    unsigned checks = 0;
    Soundness soundness = Soundness::Clean;
    // Such cases are skipped when the test runs with an effective uid of 0.
    bool needsNonRoot = false; // permissions that root ignores
};

// Gives gtest the case name to print instead of the raw bytes of a struct that holds a
// std::function.
void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

// One page with the given MediaBox, /Rotate and UserUnit whose only content is a filled 20 x 20
// square in pure green ("0 1 0 rg").
FixturePage greenPage(QRectF media, int rotate = 0, double userUnit = 0)
{
    // The square sits at the MediaBox's lower-left corner, not at 0 0, so it stays on the page
    // when the box is moved: mediaBoxOffOrigin puts it at -300 500.
    FixturePage p;
    p.mediaBox = media;
    p.rotate = rotate;
    p.userUnit = userUnit;
    // A green square at the MediaBox origin: the page's own content.
    p.content =
        QStringLiteral("0 1 0 rg %1 %2 20 20 re f\n").arg(media.x()).arg(media.y()).toLatin1();
    return p;
}

QString fixture(const QString& path, const std::vector<FixturePage>& pages,
                const FixtureOptions& options = {})
{
    // Returns the path so the case lambdas can build and return a source in one expression.
    writeFixturePdf(path, pages, options);
    return path;
}

QString plain(const QString& path, int pageCount = 1)
{
    // pageCount copies of the same 400 x 300 pt green page.
    return fixture(path, std::vector<FixturePage>(size_t(pageCount), greenPage({0, 0, 400, 300})));
}

// The same file after libqpdf has changed every page with `change`.
QString changedPages(const QString& path,
                     const std::function<void(QPDF&, QPDFObjectHandle)>& change,
                     bool uncompress = true)
{
    // Starts from a one-page plain file; undecodableContent passes false for `uncompress`, as its
    // stream holds bytes that are not deflate data.
    plain(path);
    rewritePdf(
        path,
        [&](QPDF& pdf) {
            for (QPDFObjectHandle page : pdf.getAllPages()) {
                change(pdf, page);
            }
        },
        uncompress);
    return path;
}

// An uncompressed file whose bytes `damage` then alters.
QString damaged(const QString& path, const std::function<void(QByteArray&)>& damage,
                int pageCount = 3)
{
    // The file is rewritten before the damage, so the damage lambdas can find text such as "xref",
    // "/Kids [" and "N 0 obj" in its bytes.
    plain(path, pageCount);
    rewritePdf(path);
    QByteArray bytes = readBytes(path);
    damage(bytes);
    writeBytes(path, bytes);
    return path;
}

// Cuts "<id> 0 obj ... endobj" out of the file.
void cutObject(QByteArray& bytes, int id)
{
    // The leading newline keeps object 3 from matching inside "13 0 obj".
    const QByteArray head = "\n" + QByteArray::number(id) + " 0 obj";
    const qsizetype start = bytes.indexOf(head);
    // An ASSERT here only leaves this function; the test sees the failure through HasFailure after
    // make.
    ASSERT_GT(start, 0) << "object " << id;
    const qsizetype end = bytes.indexOf("endobj", start);
    ASSERT_GT(end, start);
    // The removal keeps the newline before the header and ends one byte past "endobj". For start
    // 100 and end 150 it removes 56 bytes from 101, the last at 156, while "endobj" covers 150 to
    // 155.
    bytes.remove(start + 1, end + 6 - start);
}

// The page tree root's /Kids array rewritten by `kids` from the current
// entries ("3 0 R", ...) and the root's own reference.
void replaceKids(QByteArray& bytes,
                 const std::function<QByteArray(const QList<QByteArray>&, const QByteArray&)>& kids)
{
    // Only the first "/Kids [" in the file is rewritten.
    const qsizetype open = bytes.indexOf("/Kids [");
    const qsizetype close = bytes.indexOf(']', open);
    // The object that holds the array is the last " 0 obj" before it. For "\n2 0 obj\n<< /Type
    // /Pages /Kids [" this gives self = "2 0 R".
    const qsizetype objLine = bytes.lastIndexOf(" 0 obj", open);
    ASSERT_GT(open, 0);
    ASSERT_GT(objLine, 0);
    const qsizetype lineStart = bytes.lastIndexOf('\n', objLine) + 1;
    const QByteArray self = bytes.mid(lineStart, objLine - lineStart) + " 0 R";
    QList<QByteArray> entries;
    // Skips the 7 bytes of "/Kids [". The words are then grouped three at a time into "N G R"
    // entries, and a trailing incomplete group is dropped.
    const QList<QByteArray> words = bytes.mid(open + 7, close - open - 7).simplified().split(' ');
    for (qsizetype i = 0; i + 2 < words.size(); i += 3) {
        entries.append(words[i] + ' ' + words[i + 1] + ' ' + words[i + 2]);
    }
    // Replaces everything from "/Kids [" through "]" and leaves /Count as it was, so the lambda
    // alone decides how the tree is damaged.
    bytes.replace(open, close + 1 - open, "/Kids [ " + kids(entries, self) + " ]");
}

// Opens the file with libqpdf and returns the object number of the page at zero-based `index`.
// Callers use it after rewritePdf, whose object numbers are the ones found in the bytes.
int pageObjectId(const QString& pdf, int index)
{
    QPDF doc;
    doc.processFile(QFile::encodeName(pdf).constData());
    return doc.getAllPages().at(size_t(index)).getObjectID();
}

// Encrypts with 256-bit keys and owner password "owner". An empty userPassword makes a file that
// opens without a password but still carries an owner password.
QString encrypted(const Scratch& s, const QString& name, const QString& userPassword)
{
    // The unencrypted copy is kept in "elsewhere", so "in" holds only the encrypted source.
    const QString plainCopy = plain(s.path(QStringLiteral("elsewhere/plain.pdf")));
    int rc = -1;
    const QString out =
        runQpdf({QStringLiteral("--encrypt"), userPassword, QStringLiteral("owner"),
                 QStringLiteral("256"), QStringLiteral("--"), plainCopy, s.in(name)},
                &rc);
    // The qpdf output is printed with the failure so a fixture error shows its cause.
    EXPECT_EQ(rc, 0) << out.toStdString();
    return s.in(name);
}

// On Unix QFile::link makes a symbolic link; the link's path is returned as the source.
QString symlinkTo(const QString& target, const QString& link)
{
    EXPECT_TRUE(QFile::link(target, link));
    return link;
}

// Everything a run could change in a folder: names, kinds, sizes, times,
// permissions, link targets and the bytes of readable regular files.
QByteArray folderState(const QString& folder)
{
    // One line per entry, sorted by name, so comparing two snapshots detects any added, removed or
    // changed entry.
    QByteArray state;
    // Hidden and System entries are included, so dot files, FIFOs and broken links count as well.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries) {
        state += info.fileName().toUtf8() + '|' + QByteArray::number(info.size()) + '|' +
                 QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '|' +
                 QByteArray::number(int(info.permissions())) + '|' + info.symLinkTarget().toUtf8() +
                 '|';
        // Only plain files are read: a FIFO or a device would block or never end.
        if (info.isFile() && !info.isSymLink() && info.isReadable()) {
            state += readBytes(info.filePath()).toBase64();
        }
        state += '\n';
    }
    return state;
}

class HostilePdf : public ::testing::TestWithParam<HostileCase>
{
protected:
    // Every test instance gets its own QTemporaryDir, so no case sees another's files.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_scratch.root = m_dir.path();
        for (const char* sub : {"in", "out", "tmp", "templates", "elsewhere"}) {
            ASSERT_TRUE(QDir(m_dir.path()).mkpath(QLatin1String(sub)));
        }
        // Outputs go to "out" (OutputFolderOpts 1) and working copies to "tmp", the two folders
        // the tests list afterwards.
        m_ctx.templateFolder = m_scratch.path(QStringLiteral("templates"));
        m_ctx.templateName = QStringLiteral("Hostile");
        m_ctx.tempFolder = m_scratch.path(QStringLiteral("tmp"));
        m_ctx.jobTag = QStringLiteral("h1");
        m_ctx.prefs.OutputFolderOpts = 1;
        m_ctx.prefs.OutputFolderPath = m_scratch.path(QStringLiteral("out"));
        // Needs the "templates" folder made above.
        writeTemplate();
    }

    // Layer 1 tiles faint green text over the page; layer 2 puts blue "HH"
    // in the top-left corner and a red 40 x 40 pt image on the centre.
    void writeTemplate()
    {
        const QString folder = m_ctx.templateFolder;
        // The settings below override what writeLayer sets first.
        writeLayer(folder, QStringLiteral("Hostile_Pattern"), [](config::LayerSettings& l) {
            l.textContent = QStringLiteral("wm");
            l.Font.lfHeight = -16;
            l.BFillText = 0;
            l.BCoverImage = 1;
            l.coverImgMethod = 1;
            // The text layer paints 0xFF0000 as the blue that isBlue counts, so colours are read
            // with blue in the top byte; 0x00FF00 is green either way.
            l.TextColor = 0x00FF00;
            l.Transparency = 60;
        });

        // The image is saved at the scratch root, which no before-and-after snapshot covers.
        QImage red(40, 40, QImage::Format_ARGB32);
        red.fill(Qt::red);
        const QString image = m_scratch.path(QStringLiteral("red.png"));
        ASSERT_TRUE(red.save(image));
        writeLayer(folder, QStringLiteral("Hostile_Mark"), [&](config::LayerSettings& l) {
            l.textContent = QStringLiteral("HH");
            l.Font.lfHeight = -48;
            l.OffsetH = 4;
            l.OffsetV = 4;
            l.BFillText = 1;
            l.TextColor = 0xFF0000;
            l.Transparency = 255;
            l.ImagePathName = image;
            // At 100 percent the 40 x 40 image is what the big-page check measures: between 38 x
            // 38 and 42 x 42 red pixels.
            l.ImgSizePercent = 100;
            l.ImageLocation = config::CenterCenter;
            l.ImageTransparency = 100;
        });

        // The template file lists both layers in order under the name set as templateName in
        // SetUp.
        writeBytes(folder + QStringLiteral("/Hostile.xml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n"
                   "<layer>Hostile_Pattern</layer>\r\n<layer>Hostile_Mark</layer>\r\n"
                   "</Layers>\r\n");
    }

    // A layer file with upright text at the top-left corner, as `set` changes it.
    static void writeLayer(const QString& folder, const QString& name,
                           const std::function<void(config::LayerSettings&)>& set)
    {
        // The defaults come first, then the font, the top-left location and no rotation, then
        // `set`, so a layer may override any of them before it is saved.
        config::LayerSettings layer;
        ASSERT_TRUE(config::GenerateLayerConfXML(folder, name, layer));
        config::DefaultLogFont(layer.Font);
        layer.Location = config::TopLeft;
        layer.Rotation = 0;
        set(layer);
        ASSERT_TRUE(config::SaveLayerConfig(folder, name, layer));
    }

    // Includes hidden and special entries, so a leftover dot file in "tmp" or "out" fails the
    // emptiness checks.
    QStringList entries(const char* sub) const
    {
        return QDir(m_scratch.path(QLatin1String(sub)))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    void checkPage(const QString& output, int pageNumber, unsigned checks);

    QTemporaryDir m_dir;
    Scratch m_scratch;
    config::JobContext m_ctx;
};

// The thresholds leave room for the soft edges of rendered text and images.
bool isRed(QRgb p)
{
    return qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90;
}
bool isBlue(QRgb p)
{
    return qBlue(p) > 150 && qRed(p) < 90 && qGreen(p) < 120;
}
// Green above 200 with red and blue below 60 matches the page's own "0 1 0 rg" square.
bool isGreen(QRgb p)
{
    return qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60;
}

// Counts pixels of `area` that satisfy `pred`.
int countIn(const QImage& img, const QRect& area, bool (*pred)(QRgb))
{
    int n = 0;
    // Clipping to the image lets callers pass areas that run past its edge, such as QRect(w / 2, h
    // / 2, w, h) for the lower-right quarter.
    const QRect r = area & img.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            n += pred(img.pixel(x, y)) ? 1 : 0;
        }
    }
    return n;
}

void HostilePdf::checkPage(const QString& output, int pageNumber, unsigned checks)
{
    SCOPED_TRACE(testing::Message() << "page " << pageNumber);
    // A 14400 pt page is looked at through one crop only.
    if (checks & kBigPage) {
        PdfDocument doc;
        ASSERT_TRUE(doc.open(output).ok());
        const QSizeF size = doc.pageSize(pageNumber - 1);
        // For a 14400 x 14400 pt page the centre is 7200, 7200 and the crop starts at 7170, 7170.
        const QPoint centre(int(size.width() / 2), int(size.height() / 2));
        const QImage middle =
            rasterizePage(output, pageNumber, QRect(centre - QPoint(30, 30), QSize(60, 60)));
        ASSERT_FALSE(middle.isNull());
        // pdftoppm reads the whole page for every crop; one crop must do.
        const int red = countIn(middle, middle.rect(), isRed);
        EXPECT_GT(red, 38 * 38) << "image 40 x 40 pt";
        EXPECT_LT(red, 42 * 42) << "image 40 x 40 pt";
        EXPECT_TRUE(isRed(middle.pixel(30, 30))) << std::hex << middle.pixel(30, 30);
        return;
    }
    // The whole page is rendered once and every enabled check reads this one image.
    const QImage img = rasterizePage(output, pageNumber);
    ASSERT_FALSE(img.isNull());
    const int w = img.width();
    const int h = img.height();
    if (checks & kCentre) {
        // The red image is centred, so the middle pixel must be red.
        EXPECT_TRUE(isRed(img.pixel(w / 2, h / 2))) << std::hex << img.pixel(w / 2, h / 2);
    }
    if (checks & kText) {
        // More than 50 blue pixels must fall inside the top-left 90 x 70 pixels, and none in the
        // lower-right quarter.
        EXPECT_GT(countIn(img, QRect(0, 0, 90, 70), isBlue), 50);
        EXPECT_EQ(countIn(img, QRect(w / 2, h / 2, w, h), isBlue), 0) << "text only at top-left";
    }
    if (checks & kOwnContent) {
        // More than 20 green pixels anywhere show that the page's own square was still drawn.
        EXPECT_GT(countIn(img, img.rect(), isGreen), 20);
    }
}

TEST_P(HostilePdf, EndsAsExpectedAndLeavesNoTrace)
{
    const HostileCase& c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0) {
        GTEST_SKIP() << "root reads files without read permission";
    }
    // Builds the source for this case.
    const QString source = c.make(m_scratch);
    ASSERT_FALSE(HasFailure()) << "fixture";
    // Snapshots taken before the run; "out" is compared again only when the case must fail.
    const QByteArray inBefore = folderState(m_scratch.path(QStringLiteral("in")));
    const QByteArray elsewhereBefore = folderState(m_scratch.path(QStringLiteral("elsewhere")));
    const QByteArray outBefore = folderState(m_scratch.path(QStringLiteral("out")));

    int sourceCheckRc = -1;
    if (c.soundness == Soundness::AsSource) {
        runQpdf({QStringLiteral("--check"), source}, &sourceCheckRc);
    }

    // Returns 0 on success and leaves reason and outputPath in m_ctx.
    const int rc = DoPDFWatermark(source, m_ctx);

    EXPECT_EQ(folderState(m_scratch.path(QStringLiteral("in"))), inBefore) << "source changed";
    EXPECT_EQ(folderState(m_scratch.path(QStringLiteral("elsewhere"))), elsewhereBefore);
    // Holds for both outcomes: no working copy may remain in "tmp".
    EXPECT_EQ(entries("tmp"), QStringList()) << "working copy left behind";
    // The reason must be one line, must not show the temporary folder, and must not contain
    // library wording such as "offset", "object" or any parenthesis.
    EXPECT_FALSE(m_ctx.reason.contains(QLatin1Char('\n'))) << m_ctx.reason.toStdString();
    EXPECT_FALSE(m_ctx.reason.contains(m_ctx.tempFolder)) << m_ctx.reason.toStdString();
    EXPECT_FALSE(m_ctx.reason.contains(QLatin1String("offset")) ||
                 m_ctx.reason.contains(QLatin1String("object")) ||
                 m_ctx.reason.contains(QLatin1Char('(')))
        << "library wording: " << m_ctx.reason.toStdString();

    if (!c.ok) {
        EXPECT_NE(rc, 0);
        EXPECT_FALSE(m_ctx.reason.isEmpty());
        EXPECT_TRUE(m_ctx.reason.contains(QLatin1String(c.reason), Qt::CaseInsensitive))
            << "reason: " << m_ctx.reason.toStdString();
        // A failed file reports no output, and "out" must look exactly as before, so an existing
        // link there, as in outputPlaceIsALinkToTheSource, is left alone.
        EXPECT_TRUE(m_ctx.outputPath.isEmpty());
        EXPECT_EQ(folderState(m_scratch.path(QStringLiteral("out"))), outBefore);
        return;
    }

    ASSERT_EQ(rc, 0) << m_ctx.reason.toStdString();
    const QString fileName = QFileInfo(source).fileName();
    // No name suffix is set, so the output keeps the source's base name: "--version.pdf" gives
    // "out/--version.pdf".
    const QString expected = m_scratch.path(QStringLiteral("out/")) +
                             fileName.left(fileName.lastIndexOf(QLatin1Char('.'))) +
                             QStringLiteral(".pdf");
    EXPECT_EQ(m_ctx.outputPath, expected);
    // The output must be the only entry in "out".
    EXPECT_EQ(entries("out"), QStringList{QFileInfo(expected).fileName()}) << "only the output";

    int checkRc = -1;
    // The check's text is printed with any mismatch of its exit code.
    const QString check = runQpdf({QStringLiteral("--check"), m_ctx.outputPath}, &checkRc);
    switch (c.soundness) {
    case Soundness::Clean:
        EXPECT_EQ(checkRc, 0) << check.toStdString();
        break;
    case Soundness::Repaired:
        EXPECT_TRUE(checkRc == 0 || checkRc == 3) << check.toStdString();
        break;
    case Soundness::AsSource:
        EXPECT_EQ(checkRc, sourceCheckRc) << check.toStdString();
        break;
    }
    // 1.4, or the later version the source's encryption needs.
    EXPECT_GE(fileHead(m_ctx.outputPath), QByteArray("%PDF-1.4"));
    // pages defaults to 1, so single-page rows need not set it.
    EXPECT_EQ(pdfPageCount(m_ctx.outputPath), c.pages);
    for (int page : c.checked) {
        checkPage(m_ctx.outputPath, page, c.checks);
    }
}

// kBigPage stays out, since it replaces the other checks rather than adding to them.
const unsigned kAll = kCentre | kText | kOwnContent;

// Fields go in HostileCase order: name, make, ok, reason, pages, checked, checks, soundness,
// needsNonRoot. Names must be unique and alphanumeric, as they become test names.
std::vector<HostileCase> hostileCases()
{
    using S = const Scratch&;
    return {
        // Not PDFs at all.
        {"zeroBytes",
         [](S s) {
             // A file of zero bytes.
             writeBytes(s.in(QStringLiteral("empty.pdf")), {});
             return s.in(QStringLiteral("empty.pdf"));
         },
         false, "not a PDF"},
        {"noiseAfterHeader",
         [](S s) {
             // A fixed seed gives the same noise on every run, so a failure can be reproduced.
             QByteArray bytes("%PDF-1.4\n");
             QRandomGenerator random(20240611);
             for (int i = 0; i < 4096; ++i) {
                 bytes.append(char(random.bounded(256)));
             }
             writeBytes(s.in(QStringLiteral("noise.pdf")), bytes);
             return s.in(QStringLiteral("noise.pdf"));
         },
         false},
        {"jpegNamedPdf",
         [](S s) {
             // JPEG bytes under a .pdf name: the reason must come from the content, not from the
             // extension.
             QImage image(64, 48, QImage::Format_RGB32);
             image.fill(Qt::darkCyan);
             EXPECT_TRUE(image.save(s.in(QStringLiteral("photo.pdf")), "JPEG"));
             return s.in(QStringLiteral("photo.pdf"));
         },
         false, "not a PDF"},
        {"truncatedToHalf",
         [](S s) {
             // The whole file is kept in "elsewhere", which must stay unchanged too; only its
             // first half goes into "in".
             const QString full = plain(s.path(QStringLiteral("elsewhere/full.pdf")), 3);
             const QByteArray bytes = readBytes(full);
             writeBytes(s.in(QStringLiteral("half.pdf")), bytes.left(bytes.size() / 2));
             return s.in(QStringLiteral("half.pdf"));
         },
         false},
        {"truncatedAfterHeader",
         [](S s) {
             const QString full = plain(s.path(QStringLiteral("elsewhere/full.pdf")));
             // Only the first 20 bytes remain.
             writeBytes(s.in(QStringLiteral("stub.pdf")), readBytes(full).left(20));
             return s.in(QStringLiteral("stub.pdf"));
         },
         false},

        // Damage that qpdf repairs.
        {"wrongXrefOffsets",
         [](S s) {
             // Three pages, damaged by shiftXrefOffsets with 7.
             return damaged(s.in(QStringLiteral("xref.pdf")),
                            [](QByteArray& b) { shiftXrefOffsets(b, 7); });
         },
         // The lost page stays a null entry of the page tree, which readers
         // count differently: only the first page is looked at.
         true,
         "",
         3,
         {1},
         kAll,
         Soundness::Repaired},
        {"missingXrefTable",
         [](S s) {
             return damaged(s.in(QStringLiteral("noxref.pdf")), [](QByteArray& b) {
                 // Cuts from just after the newline before the last "xref" up to "trailer": the
                 // table goes, the trailer stays. With xref at 1000 and trailer at 1200, bytes
                 // 1001 to 1199 go.
                 const qsizetype xref = b.lastIndexOf("\nxref\n");
                 b.remove(xref + 1, b.indexOf("trailer", xref) - xref - 1);
             });
         },
         true,
         "",
         3,
         {2},
         kAll,
         Soundness::Repaired},
        {"missingStartxref",
         [](S s) {
             // Cutting at the last "startxref" drops it and everything after it.
             return damaged(s.in(QStringLiteral("nostart.pdf")),
                            [](QByteArray& b) { b.truncate(b.lastIndexOf("startxref")); });
         },
         true,
         "",
         3,
         {3},
         kAll,
         Soundness::Repaired},

        // Pages qpdf's repair loses stay null entries of the page tree: the
        // output would miss them.
        {"missingPageObject",
         [](S s) {
             // The damaged page is the second of three; its whole object is cut out of the bytes.
             const QString path = plain(s.in(QStringLiteral("hole.pdf")), 3);
             rewritePdf(path);
             // Read after rewritePdf, so the number matches the object as written in the bytes.
             const int id = pageObjectId(path, 1);
             QByteArray bytes = readBytes(path);
             cutObject(bytes, id);
             writeBytes(path, bytes);
             return path;
         },
         false, "a page could not be read"},
        {"pageHoldingDataNestedTooDeep",
         [](S s) {
             const QString path = plain(s.in(QStringLiteral("deep.pdf")), 3);
             rewritePdf(path);
             const int id = pageObjectId(path, 1);
             QByteArray bytes = readBytes(path);
             // Finds the second page's object and its dictionary.
             const qsizetype page = bytes.indexOf("\n" + QByteArray::number(id) + " 0 obj");
             const qsizetype dict = bytes.indexOf("<<", page);
             EXPECT_GT(page, 0);
             // Inserts a /Deep entry of 600 nested arrays right after the page dictionary's "<<".
             bytes.insert(dict + 2, "/Deep " + QByteArray(600, '[') + QByteArray(600, ']') + ' ');
             writeBytes(path, bytes);
             return path;
         },
         false, "a page could not be read"},
        {"noPages",
         [](S s) {
             // emptyPDF gives a document whose page tree has no pages; it is written as it is.
             QPDF pdf;
             pdf.emptyPDF();
             const QString path = s.in(QStringLiteral("empty-doc.pdf"));
             const QByteArray name = QFile::encodeName(path);
             QPDFWriter writer(pdf, name.constData());
             writer.write();
             return path;
         },
         false, "the document has no pages"},

        {"samePageTwiceInKids",
         [](S s) {
             // Kids become the first page twice, then the third. The second is no longer listed,
             // and the output must still have three pages.
             return damaged(s.in(QStringLiteral("twice.pdf")), [](QByteArray& b) {
                 replaceKids(b, [](const QList<QByteArray>& kids, const QByteArray&) {
                     return kids[0] + ' ' + kids[0] + ' ' + kids[2];
                 });
             });
         },
         true,
         "",
         3,
         {1, 2, 3},
         kAll,
         Soundness::Repaired},
        {"pageTreeLoop",
         [](S s) {
             // The middle entry of Kids points back at the page tree root itself.
             return damaged(s.in(QStringLiteral("loop.pdf")), [](QByteArray& b) {
                 replaceKids(b, [](const QList<QByteArray>& kids, const QByteArray& self) {
                     return kids[0] + ' ' + self + ' ' + kids[2];
                 });
             });
         },
         false, "damaged beyond repair"},
        {"objectStreamsAndLinearized",
         [](S s) {
             // A linearized copy with object streams, built from a two-page plain file kept in
             // "elsewhere".
             const QString plainCopy = plain(s.path(QStringLiteral("elsewhere/plain.pdf")), 2);
             int rc = -1;
             const QString out = runQpdf({QStringLiteral("--linearize"),
                                          QStringLiteral("--object-streams=generate"), plainCopy,
                                          s.in(QStringLiteral("packed.pdf"))},
                                         &rc);
             EXPECT_EQ(rc, 0) << out.toStdString();
             return s.in(QStringLiteral("packed.pdf"));
         },
         true,
         "",
         2,
         {2},
         kAll},

        // Passwords.
        {"userPassword",
         [](S s) { return encrypted(s, QStringLiteral("locked.pdf"), QStringLiteral("user")); },
         false, "password required"},
        {"ownerPasswordOnly",
         [](S s) { return encrypted(s, QStringLiteral("owner.pdf"), QString()); },
         true,
         "",
         1,
         {1},
         kAll},

        // Page content in unusual shapes.
        {"noContents",
         [](S s) {
             // Without /Contents the page has no own square, so kOwnContent is left out.
             return changedPages(s.in(QStringLiteral("bare.pdf")),
                                 [](QPDF&, QPDFObjectHandle page) { page.removeKey("/Contents"); });
         },
         true,
         "",
         1,
         {1},
         kCentre | kText},
        {"contentsArraySplitMidOperator",
         [](S s) {
             return changedPages(s.in(QStringLiteral("parts.pdf")),
                                 [](QPDF& pdf, QPDFObjectHandle page) {
                                     // The page's content is split over three streams, one of them
                                     // empty, with the operands of "re" divided between the first
                                     // and the last. The own square must still be painted.
                                     auto parts = QPDFObjectHandle::newArray();
                                     parts.appendItem(pdf.newStream(std::string("q 0 1 0 rg 0 0")));
                                     parts.appendItem(pdf.newStream(std::string()));
                                     parts.appendItem(pdf.newStream(std::string("20 20 re f Q")));
                                     page.replaceKey("/Contents", parts);
                                 });
         },
         true,
         "",
         1,
         {1},
         kAll},
        {"emptyContentStream",
         [](S s) {
             return changedPages(s.in(QStringLiteral("blank.pdf")),
                                 [](QPDF& pdf, QPDFObjectHandle page) {
                                     // An empty content stream: the page paints nothing of its
                                     // own.
                                     page.replaceKey("/Contents", pdf.newStream(std::string()));
                                 });
         },
         true,
         "",
         1,
         {1},
         kCentre | kText},
        {"undecodableContent",
         [](S s) {
             return changedPages(
                 s.in(QStringLiteral("garbled.pdf")),
                 [](QPDF& pdf, QPDFObjectHandle page) {
                     // The stream claims FlateDecode but its bytes are not deflate data, with null
                     // decode parameters.
                     auto stream = pdf.newStream();
                     stream.replaceStreamData(std::string("this is not deflate data"),
                                              QPDFObjectHandle::newName("/FlateDecode"),
                                              QPDFObjectHandle::newNull());
                     page.replaceKey("/Contents", stream);
                 },
                 false);
         },
         true,
         "",
         1,
         {1},
         kCentre | kText,
         // The stream, kept byte for byte, becomes the page's own form:
         // qpdf --check decodes page content only.
         Soundness::Clean},
        {"contentsNotAStream",
         [](S s) {
             return changedPages(s.in(QStringLiteral("odd.pdf")), [](QPDF&, QPDFObjectHandle page) {
                 // /Contents is an array of a number, a name and null, none of them a stream.
                 page.replaceKey("/Contents", QPDFObjectHandle::parse("[ 42 /Name null ]"));
             });
         },
         true,
         "",
         1,
         {1},
         kCentre | kText,
         Soundness::Repaired},

        // Page geometry.
        {"inheritedBoxesAndRotate",
         [](S s) {
             // inheritFromRoot is set for both pages, each 400 x 300 pt and rotated 90 degrees,
             // and only the second is rendered.
             FixtureOptions options;
             options.inheritFromRoot = true;
             return fixture(s.in(QStringLiteral("inherit.pdf")),
                            {greenPage({0, 0, 400, 300}, 90), greenPage({0, 0, 400, 300}, 90)},
                            options);
         },
         true,
         "",
         2,
         {2},
         kAll},
        {"rotateMinus90",
         [](S s) {
             // The checks look at the displayed page, so the text must end up at the displayed
             // top-left after the -90 rotation.
             return fixture(s.in(QStringLiteral("m90.pdf")), {greenPage({0, 0, 400, 300}, -90)});
         },
         true,
         "",
         1,
         {1},
         kAll},
        {"rotate450",
         [](S s) {
             // 450 is a multiple of 90 beyond 360.
             return fixture(s.in(QStringLiteral("r450.pdf")), {greenPage({0, 0, 400, 300}, 450)});
         },
         true,
         "",
         1,
         {1},
         kAll},
        {"userUnit2",
         [](S s) {
             // A 300 x 250 box with UserUnit 2: only the centre image and the own square are
             // checked.
             return fixture(s.in(QStringLiteral("uu.pdf")), {greenPage({0, 0, 300, 250}, 0, 2.0)});
         },
         true,
         "",
         1,
         {1},
         kCentre | kOwnContent},
        {"mediaBoxOffOrigin",
         [](S s) {
             // The box starts at -300, 500, so both its lower-left corner and the square sit away
             // from 0 0.
             return fixture(s.in(QStringLiteral("off.pdf")), {greenPage({-300, 500, 400, 300})});
         },
         true,
         "",
         1,
         {1},
         kAll},
        {"tinyPage3pt",
         [](S s) {
             // A 3 x 3 pt page: only the centre pixel is looked at.
             return fixture(s.in(QStringLiteral("tiny.pdf")), {greenPage({0, 0, 3, 3})});
         },
         true,
         "",
         1,
         {1},
         kCentre},
        {"hugePage14400pt",
         [](S s) {
             // Too large to render whole, so kBigPage looks at the centre only.
             return fixture(s.in(QStringLiteral("huge.pdf")), {greenPage({0, 0, 14400, 14400})});
         },
         true,
         "",
         1,
         {1},
         kBigPage},
        {"giantUserUnit",
         [](S s) {
             // A UserUnit of 75000 on a 14400 pt box: the output must be written and sound, and no
             // page is rendered.
             return fixture(s.in(QStringLiteral("giant.pdf")),
                            {greenPage({0, 0, 14400, 14400}, 0, 75000)});
         },
         true},
        {"nonsensePageAttributes",
         [](S s) {
             return changedPages(
                 s.in(QStringLiteral("nonsense.pdf")), [](QPDF&, QPDFObjectHandle page) {
                     // A name for /Rotate, a negative UserUnit and a three-number CropBox: all
                     // checks must still pass.
                     page.replaceKey("/Rotate", QPDFObjectHandle::newName("/Ninety"));
                     page.replaceKey("/UserUnit", QPDFObjectHandle::newReal(-5.0, 1));
                     page.replaceKey("/CropBox", QPDFObjectHandle::parse("[1 2 3]"));
                 });
         },
         true,
         "",
         1,
         {1},
         kAll},
        {"absurdlyLargeMediaBox",
         [](S s) {
             return changedPages(s.in(QStringLiteral("absurd.pdf")), [](QPDF&,
                                                                        QPDFObjectHandle page) {
                 // Each side is a 1 followed by 40 zeros; the file must still be watermarked, with
                 // no page rendered.
                 page.replaceKey("/MediaBox",
                                 QPDFObjectHandle::parse("[0 0 1" + std::string(40, '0') + ".0 1" +
                                                         std::string(40, '0') + ".0]"));
             });
         },
         true},
        {"zeroAreaMediaBox",
         [](S s) {
             return changedPages(
                 s.in(QStringLiteral("flat.pdf")), [](QPDF&, QPDFObjectHandle page) {
                     // A MediaBox with zero height.
                     page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 400 0]"));
                 });
         },
         true},

        // Many pages sharing one resource dictionary whose XObject name is
        // the one the watermark would pick first.
        {"twoThousandPagesSharedResources",
         [](S s) {
             // All 2000 pages are written with options.sharedXObjectName = "/IkmFx0", and five
             // spread-out pages are rendered.
             FixtureOptions options;
             options.sharedXObjectName = "/IkmFx0";
             return fixture(s.in(QStringLiteral("long.pdf")),
                            std::vector<FixturePage>(2000, greenPage({0, 0, 400, 300})), options);
         },
         true,
         "",
         2000,
         {1, 500, 1000, 1500, 2000},
         kAll},

        // Names and kinds of files.
        {"nonAsciiAndShellSpecialName",
         [](S s) {
             // Non-ASCII letters, a space, shell syntax, quotes, ";", "&" and "|" in one file
             // name.
             return plain(s.in(QStringLiteral("\u00fc \u6771\u4eac $(x) `y` 'q\" ;&|.pdf")));
         },
         true,
         "",
         1,
         {1},
         kCentre},
        {"nameStartingWithDash",
         [](S s) { return plain(s.in(QStringLiteral("--version.pdf"))); },
         true,
         "",
         1,
         {1},
         kCentre},
        {"formatDirectivesAndNewlineInName",
         [](S s) { return plain(s.in(QStringLiteral("%s%n%x\nline.pdf"))); },
         true,
         "",
         1,
         {1},
         kCentre},
        {"symlinkToAPdf",
         [](S s) {
             // The link is in "in" and its target in "elsewhere", whose snapshot must not change.
             return symlinkTo(plain(s.path(QStringLiteral("elsewhere/target.pdf"))),
                              s.in(QStringLiteral("link.pdf")));
         },
         true,
         "",
         1,
         {1},
         kCentre},
        {"symlinkFromTheOutputPlace",
         [](S s) {
             // The output would be written through the link onto its target.
             return symlinkTo(plain(s.path(QStringLiteral("out/report.pdf"))),
                              s.in(QStringLiteral("report.pdf")));
         },
         false, "overwrite the source"},
        {"outputPlaceIsALinkToTheSource",
         [](S s) {
             // "out/memo.pdf" is a link to the source itself, so writing the output there would
             // write through the link.
             const QString source = plain(s.in(QStringLiteral("memo.pdf")));
             symlinkTo(source, s.path(QStringLiteral("out/memo.pdf")));
             return source;
         },
         false, "overwrite the source"},
        {"danglingSymlink",
         [](S s) {
             // The link's target does not exist.
             return symlinkTo(s.path(QStringLiteral("elsewhere/none.pdf")),
                              s.in(QStringLiteral("dangling.pdf")));
         },
         false, "no such file"},
        {"symlinkToDevZero",
         [](S s) {
             // The link leads to a device that never ends; folderState does not read links, so the
             // snapshot cannot hang.
             return symlinkTo(QStringLiteral("/dev/zero"), s.in(QStringLiteral("zero.pdf")));
         },
         false},
        {"fifoNamedPdf",
         [](S s) {
             const QString path = s.in(QStringLiteral("pipe.pdf"));
             // Opening a FIFO for reading waits for a writer, so the run must not open it as a
             // plain file.
             EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
             return path;
         },
         false},
        {"directoryNamedPdf",
         [](S s) {
             // A folder whose name ends in ".pdf".
             EXPECT_TRUE(QDir().mkpath(s.in(QStringLiteral("folder.pdf"))));
             return s.in(QStringLiteral("folder.pdf"));
         },
         false},
        {"noReadPermission",
         [](S s) {
             const QString path = plain(s.in(QStringLiteral("secret.pdf")));
             // Only the owner's write bit is left; the trailing fields are spelled out to reach
             // needsNonRoot.
             EXPECT_TRUE(QFile::setPermissions(path, QFile::WriteOwner));
             return path;
         },
         false,
         "permission denied",
         1,
         {},
         0,
         Soundness::Clean,
         true},
    };
}

// The same rows feed all three HostilePdf tests below.
INSTANTIATE_TEST_SUITE_P(Sources, HostilePdf, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The source's pages measured while qpdf makes the working copy must come to
// what the copy's own scan finds, or the measure must fail and go unused;
// damage that qpdf repairs fails it. Plain files must measure, or the work
// is wasted.
TEST_P(HostilePdf, SourceMeasureMatchesTheWorkingCopy)
{
    // Compares measurePageDepths on the source with ContentDepths run on the working copy.
    const HostileCase& c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0) {
        GTEST_SKIP() << "root reads files without read permission";
    }
    const QString source = c.make(m_scratch);
    ASSERT_FALSE(HasFailure()) << "fixture";

    const Result<std::vector<QDepth>> measured = measurePageDepths(source, nullptr);
    // The four cases whose damage qpdf repairs: the measure must fail for them. Cases that succeed
    // cleanly must measure; the others may go either way.
    static const std::set<std::string> kRepaired = {"wrongXrefOffsets", "missingXrefTable",
                                                    "missingStartxref", "missingPageObject"};
    if (kRepaired.count(c.name)) {
        EXPECT_FALSE(measured.ok());
    } else if (c.ok && c.soundness == Soundness::Clean) {
        EXPECT_TRUE(measured.ok()) << measured.reason().toStdString();
    }
    // Makes the working copy directly; when qpdf cannot make one, the measure must have failed as
    // well.
    if (DecryptPdfAndModifyPdfVersion(source, m_ctx) != 0) {
        EXPECT_FALSE(measured.ok()) << "measured what qpdf cannot copy";
        return;
    }
    if (measured) {
        QPDF copy;
        // Warnings of a repaired copy are not wanted in the test output.
        copy.setSuppressWarnings(true);
        copy.processFile(QFile::encodeName(m_ctx.workingCopyPath).constData());
        std::vector<QPDFObjectHandle> pages = copy.getAllPages();
        // The measure must have one entry per page of the copy.
        ASSERT_EQ(measured.value().size(), pages.size());
        ContentDepths scan(copy, pages);
        for (size_t i = 0; i < pages.size(); ++i) {
            const QDepth expected = scan.contentDepth(pages[i].getKey("/Contents"));
            const QDepth got = measured.value()[i];
            // Only the lowest depth and the depth at the end of each page's content are compared.
            EXPECT_EQ(std::pair(got.minDepth, got.endDepth),
                      std::pair(expected.minDepth, expected.endDepth))
                << "page " << i;
        }
    }
    // This test made the copy itself, so it removes it; remove returns true only if the copy was
    // there.
    EXPECT_TRUE(QFile::remove(m_ctx.workingCopyPath));
}

// Sources that qpdf must repair or decrypt, or whose layout neither the
// patch writer nor a packed rewrite takes, go through the working copy; every
// other source is watermarked straight from its bytes and must come out with
// the pages the working copy gives.
TEST_P(HostilePdf, SinglePassDrawsWhatTheWorkingCopyDraws)
{
    const HostileCase& c = GetParam();
    // Cases without an output are skipped, and so are permission cases run as root.
    if (!c.ok || (c.needsNonRoot && ::geteuid() == 0)) {
        GTEST_SKIP() << "no output to compare";
    }
    // These must go through the working copy; every other successful case must be written in a
    // single pass, found by its log line.
    static const std::set<std::string> kWorkingCopy = {"wrongXrefOffsets", "missingXrefTable",
                                                       "missingStartxref", "samePageTwiceInKids",
                                                       "ownerPasswordOnly"};
    const QString source = c.make(m_scratch);
    ASSERT_FALSE(HasFailure()) << "fixture";

    bool singlePass = false;
    {
        // The log is captured only inside this block, so the forced second run below does not
        // count.
        ScopedLog log;
        ASSERT_EQ(DoPDFWatermark(source, m_ctx), 0) << m_ctx.reason.toStdString();
        singlePass =
            log.lines().contains(QStringLiteral("watermarking the source in a single pass"));
    }
    EXPECT_EQ(singlePass, kWorkingCopy.count(c.name) == 0);
    const QString direct = m_scratch.path(QStringLiteral("direct.pdf"));
    // Moving the first output to the scratch root frees its name for the second run and keeps
    // "out" clear.
    ASSERT_TRUE(QFile::rename(m_ctx.outputPath, direct));
    // m_ctx belongs to this test instance, so forcing the working copy reaches no other case.
    m_ctx.forceWorkingCopy = true;
    ASSERT_EQ(DoPDFWatermark(source, m_ctx), 0) << m_ctx.reason.toStdString();
    const QString copied = m_ctx.outputPath;
    EXPECT_EQ(entries("tmp"), QStringList()) << "working copy left behind";
    // When the first run already used the working copy, both outputs took the same path and
    // nothing is compared.
    if (!singlePass) {
        return;
    }

    PdfDocument a;
    PdfDocument b;
    ASSERT_TRUE(a.open(direct).ok());
    ASSERT_TRUE(b.open(copied).ok());
    ASSERT_EQ(a.pageCount(), b.pageCount());
    for (int i = 0; i < a.pageCount(); ++i) {
        // Sizes and page matrices must match page for page.
        EXPECT_EQ(a.pageSize(i), b.pageSize(i)) << "page " << i + 1;
        EXPECT_EQ(a.pageMatrix(i), b.pageMatrix(i)) << "page " << i + 1;
    }
    for (int page : c.checked) {
        // The area stays an empty QRect except on big pages, where it is the same 60 x 60 centre
        // crop that checkPage uses.
        QRect area;
        if (c.checks & kBigPage) {
            const QSizeF size = a.pageSize(page - 1);
            area = QRect(int(size.width() / 2) - 30, int(size.height() / 2) - 30, 60, 60);
        }
        const QImage directPage = rasterizePage(direct, page, area);
        ASSERT_FALSE(directPage.isNull());
        // QImage equality compares sizes, formats and every pixel.
        EXPECT_EQ(directPage, rasterizePage(copied, page, area)) << "page " << page;
    }
}

} // namespace
