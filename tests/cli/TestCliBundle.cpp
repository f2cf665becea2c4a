/*
 * Runs the command-line program as two users, each with their own temporary home, to check that a
 * template exported from one profile watermarks a page the same way after it is imported into
 * another, and that import refuses a name clash and a symbolic-link entry. Every run goes through
 * startIn and finish from CliProcessTest with a chosen home and no --profile, so each home's
 * default profile under data/Inkmark is used. Page output is compared by rendering the first page
 * with pdftoppm and counting magenta pixels. Profile contents are compared as folder snapshots
 * that leave out the log.
 */
#include "bundle/BundleFixture.h"
#include "cli/CliProcess.h"
#include "config/LayerFiles.h"
#include "config/LayerSettings.h"
#include "config/TestFolderSnapshot.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ikm::test::CliRun;
using ikm::test::readBytes;
using ikm::test::snapshotFolder;

namespace {

// Two users: the fixture's home holds the template that is exported, a
// second home the fresh profile it is imported into. Both use the default
// profile of their home.
class CliBundleTest : public ikm::test::CliProcessTest
{
protected:
    QString home() const { return m_home.path(); }
    QString otherHome() const { return m_other.path(); }
    // The default profile's folder: startIn points XDG_DATA_HOME at home/data, and the tests read
    // and write this folder directly.
    static QString profileOf(const QString& home) { return home + QStringLiteral("/data/Inkmark"); }

    // Like CliProcessTest::run, but in any home and without --profile, so the program uses that
    // home's default profile.
    static CliRun runIn(const QString& home, const QStringList& arguments)
    {
        QProcess process;
        startIn(process, home, arguments);
        return finish(process);
    }

    // The first page at 50 dpi; null when it cannot be rendered.
    static QImage render(const QString& pdf, const QString& root)
    {
        // pdftoppm is looked up on PATH; with -singlefile it writes root plus ".png" with no
        // page-number suffix, which is the file read at the end.
        QProcess p;
        p.start(QStringLiteral("pdftoppm"),
                {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-singlefile"),
                 QStringLiteral("-png"), pdf, root});
        // Failing to start, running past 60 s or exiting nonzero all give a null image, which
        // callers test with isNull.
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            return {};
        }
        // Both renders are converted to one format so that == compares pixels, not the stored
        // layout of each PNG.
        return QImage(root + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
    }

    // The profile but its log, which every run appends to.
    static std::map<QString, QByteArray> profileState(const QString& home)
    {
        auto files = snapshotFolder(profileOf(home));
        files.erase(QStringLiteral("log.txt"));
        return files;
    }

    // The second user's home; each test asserts its validity itself, since the base SetUp checks
    // only m_home.
    QTemporaryDir m_other;
};

// Counts pixels near pure magenta (red and blue above 200, green below 60), so edge pixels blended
// by the renderer count as long as they stay close to it.
int magentaPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) > 200 ? 1 : 0;
        }
    }
    return count;
}

// Adds a template in the first home, edits its layer file, watermarks, exports and deletes the
// source image; the second home then imports and watermarks the same PDF, and the three renders
// are compared.
TEST_F(CliBundleTest, ExportedTemplateWatermarksTheSameOnAFreshProfile)
{
    ASSERT_TRUE(m_other.isValid());
    // The first run also creates the default profile; the new template's only layer is
    // "Stamp_Layer 1", the name edited below.
    const CliRun added = runIn(home(), {QStringLiteral("--add-template"), QStringLiteral("Stamp")});
    ASSERT_EQ(added.exitCode, 0) << qPrintable(added.err);

    // The layer: a text and a magenta image beside it, stored outside the profile.
    QImage logo(120, 60, QImage::Format_ARGB32);
    // The logo is the only magenta on the page, so magentaPixels measures the drawn image alone.
    logo.fill(QColor(255, 0, 255));
    const QString logoPath = home() + QStringLiteral("/art/logo.png");
    QDir().mkpath(home() + QStringLiteral("/art"));
    ASSERT_TRUE(logo.save(logoPath));
    const QString templates = profileOf(home()) + QStringLiteral("/templates");
    const QString layerName = QStringLiteral("Stamp_Layer 1");
    // The layer's stored values are loaded before a few fields are changed and the whole layer is
    // saved back.
    ikm::config::LayerSettings layer = ikm::config::LayerSettings::editorStart();
    ikm::config::LoadLayerConf(templates, layerName, layer);
    layer.textContent = QStringLiteral("CONFIDENTIAL");
    layer.Rotation = 20;
    // An absolute path outside the profile: the export has to copy the image into the bundle,
    // which deleting the file after the export puts to the test.
    layer.ImagePathName = logoPath;
    layer.ImageLocation = ikm::config::TopLeft;
    layer.ImageOffsetH = 40;
    layer.ImageOffsetV = 40;
    ASSERT_TRUE(ikm::config::SaveLayerConfig(templates, layerName, layer));

    QProcess maker;
    const QString source = home() + QStringLiteral("/a.pdf");
    // Writes the sample PDF to source in the first home; both users watermark this one file.
    maker.start(QStringLiteral(IKM_BIN_DIR "/make_sample_pdf"), {source});
    ASSERT_TRUE(maker.waitForFinished(60000));
    ASSERT_EQ(maker.exitCode(), 0);

    const QString outA = home() + QStringLiteral("/outA");
    // The watermarked copy lands in outA as a_new.pdf, the name rendered below.
    const CliRun first = runIn(home(), {QStringLiteral("--template"), QStringLiteral("Stamp"),
                                        QStringLiteral("--output-dir"), outA, source});
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.err);

    const QString bundle = home() + QStringLiteral("/stamp.inkmark-template");
    const CliRun exported =
        runIn(home(), {QStringLiteral("--export-template"), QStringLiteral("Stamp"), bundle});
    ASSERT_EQ(exported.exitCode, 0) << qPrintable(exported.err);
    // A successful export prints nothing on standard output, while import reports the name it
    // used.
    EXPECT_EQ(exported.out, QString());
    // Only the bundle carries the image from now on.
    ASSERT_TRUE(QFile::remove(logoPath));

    // The second profile has no "Stamp" yet, so the bundle's own name is kept.
    const CliRun imported = runIn(otherHome(), {QStringLiteral("--import-template"), bundle});
    ASSERT_EQ(imported.exitCode, 0) << qPrintable(imported.err);
    EXPECT_EQ(imported.out, QStringLiteral("imported template \"Stamp\"\n"));
    const QString outB = otherHome() + QStringLiteral("/outB");
    // The same source is used, so any difference between the renders can only come from the
    // imported template.
    const CliRun second = runIn(otherHome(), {QStringLiteral("--template"), QStringLiteral("Stamp"),
                                              QStringLiteral("--output-dir"), outB, source});
    ASSERT_EQ(second.exitCode, 0) << qPrintable(second.err);

    // All renders are written into the first home, since pdftoppm is given only paths.
    const QImage a = render(outA + QStringLiteral("/a_new.pdf"), home() + QStringLiteral("/ra"));
    const QImage b = render(outB + QStringLiteral("/a_new.pdf"), home() + QStringLiteral("/rb"));
    const QImage bare = render(source, home() + QStringLiteral("/bare"));
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(bare.isNull());
    // Exact pixel equality: the imported layer, with its bundled image, must draw everything where
    // and as the original did.
    EXPECT_TRUE(a == b) << "the imported template draws differently";
    // More than 500 magenta pixels show that the image, not only the text, came through the
    // bundle.
    EXPECT_GT(magentaPixels(b), 500) << "the image is drawn";
    // The bare page has no magenta at all, so every counted pixel belongs to the watermark.
    EXPECT_EQ(magentaPixels(bare), 0);
    EXPECT_FALSE(a == bare);
}

TEST_F(CliBundleTest, NameClashSuggestsAsAndHostileBundleChangesNothing)
{
    ASSERT_TRUE(m_other.isValid());
    const QString bundle = home() + QStringLiteral("/demo.inkmark-template");
    const CliRun exported =
        runIn(home(), {QStringLiteral("--export-template"), QStringLiteral("Demo 1"), bundle});
    ASSERT_EQ(exported.exitCode, 0) << qPrintable(exported.err);

    // Every fresh profile has "Demo 1" already.
    const CliRun clash = runIn(otherHome(), {QStringLiteral("--import-template"), bundle});
    // Exit code 2 marks a refusal; the message names the clashing name and points to --as.
    EXPECT_EQ(clash.exitCode, 2);
    EXPECT_TRUE(clash.err.startsWith(QStringLiteral("inkmark-cli: cannot import the template as "
                                                    "\"Demo 1\"")))
        << qPrintable(clash.err);
    EXPECT_TRUE(clash.err.contains(QStringLiteral("--as NAME"))) << qPrintable(clash.err);

    // --as picks the name to import under, which lets the bundle sit beside the existing "Demo 1".
    const CliRun renamed = runIn(otherHome(), {QStringLiteral("--import-template"), bundle,
                                               QStringLiteral("--as"), QStringLiteral("Shared")});
    EXPECT_EQ(renamed.exitCode, 0) << qPrintable(renamed.err);
    EXPECT_EQ(renamed.out, QStringLiteral("imported template \"Shared\"\n"));
    const CliRun listed = runIn(otherHome(), {QStringLiteral("--list-templates")});
    EXPECT_EQ(listed.out, QStringLiteral("Demo 1\nShared\n"));
    // The layer file takes the new template name as its prefix rather than the bundle's "Demo 1".
    EXPECT_TRUE(QFileInfo::exists(profileOf(otherHome()) +
                                  QStringLiteral("/templates/Shared_Layer 1.xml")));

    // A bundle whose image is a link to a system file.
    const QString hostile = home() + QStringLiteral("/hostile.inkmark-template");
    // The bundle is built by hand: a bare manifest and images/logo.png stored as a libarchive
    // symbolic-link entry pointing at a system file.
    ASSERT_TRUE(ikm::test::writeArchive(
        hostile,
        {{QStringLiteral("manifest.xml"), "<InkmarkTemplateBundle/>"},
         {QStringLiteral("images/logo.png"), {}, AE_IFLNK, QStringLiteral("/etc/passwd")}}));
    // Snapshot before the import; after the refusal the profile, log aside, must match byte for
    // byte.
    const auto before = profileState(otherHome());
    const CliRun refused = runIn(otherHome(), {QStringLiteral("--import-template"), hostile});
    EXPECT_EQ(refused.exitCode, 2);
    // The whole error output is compared, so the refusal is exactly one line naming the link
    // entry.
    EXPECT_EQ(refused.err, QStringLiteral("inkmark-cli: the bundle entry \"images/logo.png\" is a "
                                          "symbolic link\n"));
    EXPECT_EQ(profileState(otherHome()), before);

    const CliRun missing =
        runIn(home(), {QStringLiteral("--export-template"), QStringLiteral("Nope"), bundle});
    // Exporting an unknown template is refused the same way as a failed import, with exit code 2.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, QStringLiteral("inkmark-cli: there is no template named \"Nope\"\n"));
}

} // namespace
