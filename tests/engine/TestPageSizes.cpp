// Documents whose every page has a size of its own, as scans and phone
// captures give. Such a page's watermark is drawn into the page itself, not
// through a form of its size: the single pass, the working copy and a packed
// source must still draw the same pages, and the output must stay small.

#include "engine/PdfWatermark.h"

#include "HostileFixtures.h"
#include "PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace ikm;
using namespace ikm::engine;
using namespace ikm::test;

namespace {

struct SizesCase
{
    const char* name;
    int pages;
    bool compressed = true;     // content streams Flate-encoded
    bool sharedContent = false; // one content stream drawn by every page
    const char* content = "0 1 0 rg 10 10 40 40 re f";
    // A name the pages' shared resources already hold (a form that paints
    // nothing), as a page drawing would name its own resource.
    const char* takenName = nullptr;
    // Output growth checked: at most this many bytes a page past the first.
    int bytesPerPage = 0;
};

void PrintTo(const SizesCase& c, std::ostream* os)
{
    *os << c.name;
}

// Page i is 300 + 0.37 i by 200 + 0.21 i points, turned by 90 i degrees.
void writeSizes(const QString& path, const SizesCase& c, int pages, bool packed)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle resources = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    if (c.takenName != nullptr) {
        QPDFObjectHandle form = pdf.newStream(std::string());
        form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
        QPDFObjectHandle xObjects = QPDFObjectHandle::newDictionary();
        xObjects.replaceKey(c.takenName, form);
        resources.replaceKey("/XObject", xObjects);
    }
    QPDFObjectHandle shared = pdf.newStream(std::string(c.content) + "\n");
    for (int i = 0; i < pages; ++i) {
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                         0, 0, 300 + 0.37 * i, 200 + 0.21 * i)));
        page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90 * (i % 4)));
        page.replaceKey("/Contents",
                        c.sharedContent ? shared : pdf.newStream(std::string(c.content) + "\n"));
        page.replaceKey("/Resources", resources);
        pdf.addPage(page, false);
    }
    const QByteArray name = QFile::encodeName(path);
    QPDFWriter writer(pdf, name.constData());
    writer.setStaticID(true);
    writer.setCompressStreams(c.compressed);
    writer.setObjectStreamMode(packed ? qpdf_o_generate : qpdf_o_disable);
    writer.write();
}

// The blue pixels of a rendered page: the watermark's.
int bluePixels(const QImage& page)
{
    int count = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            if (near(page.pixel(x, y), Qt::blue, 60)) {
                ++count;
            }
        }
    }
    return count;
}

class ManySizes : public ::testing::TestWithParam<SizesCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("in")));
        m_ctx = oneLayerJob(m_dir.path(), [](config::LayerSettings& layer) {
            layer.textContent = QStringLiteral("WM");
            layer.Font.lfHeight = -40;
            layer.TextColor = 0xFF0000; // blue, as 0x00BBGGRR
            layer.Transparency = 255;
            layer.Location = config::CenterCenter;
            layer.Rotation = 30;
        });
    }

    // The watermarked copy of a fresh source of `pages` pages, moved to `name`.
    QString watermarked(const char* name, int pages, bool packed, bool forceWorkingCopy)
    {
        const QString source = m_dir.filePath(QStringLiteral("in/%1-source.pdf").arg(QString::fromUtf8(name)));
        writeSizes(source, GetParam(), pages, packed);
        m_ctx.forceWorkingCopy = forceWorkingCopy;
        EXPECT_EQ(DoPDFWatermark(source, m_ctx), 0) << m_ctx.reason.toStdString();
        const QString output = m_dir.filePath(QString::fromUtf8(name) + QStringLiteral(".pdf"));
        EXPECT_TRUE(QFile::rename(m_ctx.outputPath, output));
        m_growth[name] = QFileInfo(output).size() - QFileInfo(source).size();
        return output;
    }

    QTemporaryDir m_dir;
    config::JobContext m_ctx;
    std::map<std::string, qint64> m_growth;
};

TEST_P(ManySizes, EveryPathDrawsTheSamePagesAndTheOutputStaysSmall)
{
    const SizesCase& c = GetParam();
    const QString direct = watermarked("direct", c.pages, false, false);
    const QString copied = watermarked("copied", c.pages, false, true);
    const QString packed = watermarked("packed", c.pages, true, false);
    ASSERT_FALSE(HasFailure());

    for (const QString& out : {direct, copied, packed}) {
        SCOPED_TRACE(out.toStdString());
        int rc = -1;
        const QString check = runQpdf({QStringLiteral("--check"), out}, &rc);
        EXPECT_EQ(rc, 0) << check.toStdString();
        EXPECT_EQ(pdfPageCount(out), c.pages);
    }
    EXPECT_GT(packedObjectCount(packed), 0);

    std::vector<int> pages = {1, 2, 3, 4};
    if (c.pages > 5) {
        pages.push_back(c.pages);
    }
    for (int page : pages) {
        SCOPED_TRACE("page " + std::to_string(page));
        const QImage a = rasterizePage(direct, page);
        ASSERT_FALSE(a.isNull());
        EXPECT_GT(bluePixels(a), 100) << "no watermark";
        EXPECT_EQ(a, rasterizePage(copied, page));
        EXPECT_EQ(a, rasterizePage(packed, page));
    }

    if (c.bytesPerPage > 0) {
        // What one page adds to its output beyond what a one-page output
        // carries once (the drawing's outlines): measured past the first page.
        watermarked("single", 1, false, false);
        watermarked("singlePacked", 1, true, false);
        for (const auto& [output, one] :
             {std::pair{"direct", "single"}, std::pair{"packed", "singlePacked"}}) {
            const double perPage = double(m_growth[output] - m_growth[one]) / (c.pages - 1);
            EXPECT_LE(perPage, c.bytesPerPage) << output << ": grew " << m_growth[output]
                                               << " bytes, a one-page output " << m_growth[one];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ManySizes,
    ::testing::Values(
        SizesCase{"flateContent", 200, true, false, "0 1 0 rg 10 10 40 40 re f", nullptr, 100},
        SizesCase{"plainContent", 200, false, false, "0 1 0 rg 10 10 40 40 re f", nullptr, 100},
        // Drawn by every page: each page's drawing needs a stream of its own.
        SizesCase{"sharedContent", 5, true, true},
        // The page's resource name is taken: each page's drawing becomes a form.
        SizesCase{"resourceNameTaken", 5, true, false, "0 1 0 rg 10 10 40 40 re f", "/IkmPa0"},
        // Two states left open: closed before the drawing.
        SizesCase{"unbalancedContent", 5, true, false, "q q 0 1 0 rg 10 10 40 40 re f"},
        // An unended string: the page's content becomes a form of its own.
        SizesCase{"unendedContent", 5, true, false, "0 1 0 rg 10 10 40 40 re f (unended"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
