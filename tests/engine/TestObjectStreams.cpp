// Sources packed in object streams are written packed, at their own version,
// with their catalog's /Version and /Extensions; other sources stay at 1.4.
// A packed source's output grows by little more than the watermark.

#include "engine/PdfWatermark.h"
#include "engine/SourceChecks.h"

#include "HostileFixtures.h"
#include "PdfFixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

using namespace ikm;
using namespace ikm::engine;
using namespace ikm::test;

namespace {

struct PackingCase
{
    const char* name;
    const char* version;  // of the fixture
    const char* catalog;  // entries added to its catalog, "" for none
    QStringList qpdfArgs; // how qpdf writes the source from the fixture
    const char* password; // for the run, "" for none
    const char* head;     // the output's header
    bool packed;          // the output keeps objects in object streams
};

void PrintTo(const PackingCase& c, std::ostream* os)
{
    *os << c.name;
}

// The catalog's /Version and /Extensions as text, "" for a missing entry.
std::pair<std::string, std::string> catalogVersion(const QString& pdf, const QString& password)
{
    try {
        QPDF doc;
        doc.setSuppressWarnings(true);
        const QByteArray secret = password.toUtf8();
        doc.processFile(QFile::encodeName(pdf).constData(), secret.constData());
        QPDFObjectHandle root = doc.getRoot();
        auto text = [&root](const char* key) {
            return root.hasKey(key) ? root.getKey(key).unparseResolved() : std::string();
        };
        return {text("/Version"), text("/Extensions")};
    } catch (const std::exception& e) {
        ADD_FAILURE() << pdf.toStdString() << ": " << e.what();
        return {};
    }
}

QStringList withPassword(QStringList args, const QString& password)
{
    if (!password.isEmpty()) {
        args.prepend(QStringLiteral("--password=") + password);
    }
    return args;
}

class Packing : public ::testing::TestWithParam<PackingCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_ctx = blueCornerJob(m_dir.path());
    }

    QTemporaryDir m_dir;
    config::JobContext m_ctx;
};

TEST_P(Packing, OutputKeepsTheSourcesPackingAndVersion)
{
    const PackingCase& c = GetParam();
    const QString fixture = m_dir.filePath(QStringLiteral("fixture.pdf"));
    FixtureOptions options;
    options.version = c.version;
    writeFixturePdf(
        fixture, std::vector<FixturePage>(2, FixturePage{{0, 0, 400, 300}, {}, 0, 0, {}}), options);
    if (*c.catalog != '\0') {
        rewritePdf(fixture, [&c](QPDF& pdf) {
            QPDFObjectHandle entries = QPDFObjectHandle::parse(c.catalog);
            for (const std::string& key : entries.getKeys()) {
                pdf.getRoot().replaceKey(key, entries.getKey(key));
            }
        });
    }
    const QString source = m_dir.filePath(QStringLiteral("source.pdf"));
    int rc = -1;
    const QString made = runQpdf(
        QStringList{QStringLiteral("--allow-weak-crypto")} << c.qpdfArgs << fixture << source, &rc);
    ASSERT_EQ(rc, 0) << made.toStdString();
    const QString password = QLatin1String(c.password);
    ASSERT_EQ(packedObjectCount(source, password) > 0, c.packed) << "the fixture itself";
    const QByteArray sourceBytes = readBytes(source);

    m_ctx.password = password;
    ASSERT_EQ(DoPDFWatermark(source, m_ctx), 0) << m_ctx.reason.toStdString();
    EXPECT_EQ(readBytes(source), sourceBytes);
    const QString output = m_ctx.outputPath;

    EXPECT_EQ(fileHead(output), QByteArray(c.head));
    EXPECT_EQ(packedObjectCount(output, password) > 0, c.packed);
    const QString checked =
        runQpdf(withPassword({QStringLiteral("--check"), output}, password), &rc);
    EXPECT_EQ(rc, 0) << checked.toStdString();
    if (c.packed) {
        EXPECT_EQ(catalogVersion(output, password), catalogVersion(source, password));
    } else {
        // The header says 1.4; nothing in the catalog may say otherwise.
        EXPECT_EQ(catalogVersion(output, password).first, "");
    }
    const QStringList showEncryption{QStringLiteral("--show-encryption")};
    EXPECT_EQ(runQpdf(withPassword(showEncryption + QStringList{output}, password), &rc),
              runQpdf(withPassword(showEncryption + QStringList{source}, password), &rc));

    // Every page carries the watermark.
    const QString opened = m_dir.filePath(QStringLiteral("opened.pdf"));
    runQpdf(withPassword({QStringLiteral("--decrypt"), output, opened}, password), &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(pdfPageCount(opened), 2);
    for (int number : {1, 2}) {
        const QImage page = rasterizePage(opened, number);
        ASSERT_FALSE(page.isNull());
        EXPECT_GT(blueCornerPixels(page), 100) << "page " << number;
    }
}

const QString kGenerate = QStringLiteral("--object-streams=generate");
const QString kDisable = QStringLiteral("--object-streams=disable");

INSTANTIATE_TEST_SUITE_P(
    Sources, Packing,
    ::testing::Values(
        PackingCase{
            "plainStaysAt14", "1.6", "<< /Version /1.6 >>", {kDisable}, "", "%PDF-1.4", false},
        // qpdf writes object streams at 1.5 at least.
        PackingCase{"packed", "1.4", "", {kGenerate}, "", "%PDF-1.5", true},
        PackingCase{"packed17WithExtensions",
                    "1.7",
                    "<< /Version /1.7 /Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 3 "
                    ">> /XYZ << /BaseVersion /1.7 /ExtensionLevel 2 >> >> >>",
                    {kGenerate},
                    "",
                    "%PDF-1.7",
                    true},
        PackingCase{"packed20WithExtensions",
                    "2.0",
                    "<< /Version /2.0 /Extensions << /XYZ << /BaseVersion /2.0 /ExtensionLevel 1 "
                    ">> >> >>",
                    {kGenerate},
                    "",
                    "%PDF-2.0",
                    true},
        // Catalog 1.7 under a 1.5 header: the catalog's word stays.
        PackingCase{"packedWithLaterCatalogVersion",
                    "1.4",
                    "<< /Version /1.7 >>",
                    {kGenerate},
                    "",
                    "%PDF-1.5",
                    true},
        PackingCase{"packedAes256UserPassword",
                    "1.7",
                    "",
                    {kGenerate, QStringLiteral("--encrypt"), QStringLiteral("user pw"),
                     QStringLiteral("owner"), QStringLiteral("256"), QStringLiteral("--")},
                    "user pw",
                    "%PDF-1.7",
                    true},
        PackingCase{"packedRc4OwnerRestricted",
                    "1.4",
                    "",
                    {kGenerate, QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                     QStringLiteral("128"), QStringLiteral("--use-aes=n"),
                     QStringLiteral("--print=none"), QStringLiteral("--")},
                    "",
                    "%PDF-1.5",
                    true},
        PackingCase{"plainAes128StaysUnpacked",
                    "1.4",
                    "",
                    {kDisable, QStringLiteral("--encrypt"), QStringLiteral("user"),
                     QStringLiteral("owner"), QStringLiteral("128"), QStringLiteral("--use-aes=y"),
                     QStringLiteral("--")},
                    "user",
                    "%PDF-1.6",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// A small file of many objects: pages of three sizes and turns sharing one
// content stream (a red square in the lower left corner, then `tail`) and
// one resource dictionary, packed by qpdf's writer.
void writeManyPagesPacked(const QString& path, int pages, const std::string& tail)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle content = pdf.newStream("1 0 0 rg 10 10 50 50 re f" + tail + "\n");
    QPDFObjectHandle resources = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"));
    const char* const boxes[] = {"[0 0 200 200]", "[0 0 612 792]", "[0 0 300 150]"};
    for (int i = 0; i < pages; ++i) {
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::parse(boxes[i % 3]));
        if (i % 3 == 2) {
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
        }
        page.replaceKey("/Contents", content);
        page.replaceKey("/Resources", resources);
        pdf.addPage(page, false);
    }
    QPDFWriter writer(pdf, QFile::encodeName(path).constData());
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setStaticID(true);
    writer.write();
}

struct SizeCase
{
    const char* name;
    const char* tail; // what the shared content ends with
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackedOutputSize : public ::testing::TestWithParam<SizeCase>
{
};

// Forcing version 1.4 wrote every packed object out loose, many times the
// source's size; content that does not end cleanly was copied into a form
// of its own for every page that shares it.
TEST_P(PackedOutputSize, ManyPagesGrowByLessThanOneHundredBytesEach)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    config::JobContext ctx = blueCornerJob(dir.path());
    constexpr int kPages = 1500;
    const QString source = dir.filePath(QStringLiteral("many.pdf"));
    writeManyPagesPacked(source, kPages, GetParam().tail);
    ASSERT_GT(packedObjectCount(source), kPages);

    ASSERT_EQ(DoPDFWatermark(source, ctx), 0) << ctx.reason.toStdString();
    const qint64 sourceSize = QFileInfo(source).size();
    const qint64 outputSize = QFileInfo(ctx.outputPath).size();
    EXPECT_LE(outputSize - sourceSize, 100 * kPages)
        << "source " << sourceSize << " bytes, output " << outputSize;
    EXPECT_GT(packedObjectCount(ctx.outputPath), kPages);
    EXPECT_EQ(pdfPageCount(ctx.outputPath), kPages);
    int rc = -1;
    const QString checked = runQpdf({QStringLiteral("--check"), ctx.outputPath}, &rc);
    EXPECT_EQ(rc, 0) << checked.toStdString();
    // Pages of the first size, early and late: their own square and the watermark.
    for (int number : {1, kPages - 2}) {
        const QImage page = rasterizePage(ctx.outputPath, number);
        ASSERT_EQ(page.size(), QSize(200, 200)) << "page " << number;
        EXPECT_TRUE(near(page.pixel(35, 165), Qt::red)) << "page " << number;
        EXPECT_GT(blueCornerPixels(page), 100) << "page " << number;
    }
}

INSTANTIATE_TEST_SUITE_P(Contents, PackedOutputSize,
                         ::testing::Values(SizeCase{"endingCleanly", ""},
                                           SizeCase{"endingInLeftOperands", " 1 2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The source check that chooses the working copy's form: a classic table is
// judged from the file's end, anything else from libqpdf's reading.
TEST(UsesObjectStreams, FromTheFilesCrossReferenceData)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    writeFixturePdf(plain, std::vector<FixturePage>(2, FixturePage{}));
    auto qpdf = [&dir](QStringList args, const char* name) {
        const QString path = dir.filePath(QLatin1String(name));
        int rc = -1;
        const QString said = runQpdf(args << path, &rc);
        EXPECT_EQ(rc, 0) << said.toStdString();
        return path;
    };
    const QString packed = qpdf({kGenerate, plain}, "packed.pdf");
    const QString locked =
        qpdf({kGenerate, QStringLiteral("--encrypt"), QStringLiteral("pw"), QStringLiteral("o"),
              QStringLiteral("256"), QStringLiteral("--"), plain},
             "locked.pdf");
    // A packed file updated with a classic table: its end looks plain.
    const QString updated = dir.filePath(QStringLiteral("updated.pdf"));
    QByteArray bytes = readBytes(packed);
    const qsizetype startXref = bytes.lastIndexOf("startxref");
    const QByteArray previous = bytes.mid(startXref + 9).simplified().split(' ').value(0);
    const qsizetype rootAt = bytes.lastIndexOf("/Root ");
    const QByteArray root = bytes.mid(rootAt, bytes.indexOf(" R", rootAt) + 2 - rootAt);
    const qsizetype object = bytes.size();
    bytes += "99 0 obj\n<< >>\nendobj\n";
    const qsizetype xref = bytes.size();
    bytes += "xref\n0 1\n0000000000 65535 f \n99 1\n" +
             QByteArray::number(object).rightJustified(10, '0') +
             " 00000 n \ntrailer\n<< /Size 100 " + root + " /Prev " + previous +
             " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    writeBytes(updated, bytes);

    EXPECT_FALSE(usesObjectStreams(plain, QString()));
    EXPECT_TRUE(usesObjectStreams(packed, QString()));
    EXPECT_TRUE(usesObjectStreams(updated, QString()));
    EXPECT_TRUE(usesObjectStreams(locked, QStringLiteral("pw")));
    // Unreadable without its password: the working copy reports that.
    EXPECT_FALSE(usesObjectStreams(locked, QString()));
    EXPECT_FALSE(usesObjectStreams(dir.filePath(QStringLiteral("missing.pdf")), QString()));
}

} // namespace
