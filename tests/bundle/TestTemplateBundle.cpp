/*
 * Tests template bundle export and import end to end with GoogleTest, building every profile in a
 * temporary folder and writing gzip tar bundles by hand through the archive fixture. A round trip
 * must keep every layer value, copy the images into a per-template image folder and rename image
 * file names that clash. Importing under a taken name, a hostile or damaged bundle, an oversized
 * total or a failed catalogue write must each be refused with a snapshot of the profile folder
 * unchanged. Export refusals must leave an earlier file at the destination untouched. validEntries
 * supplies the baseline bundle that each case alters.
 */
#include "bundle/BundleFixture.h"
#include "bundle/TemplateBundle.h"
#include "config/CXMarkup.h"
#include "config/LayerFiles.h"
#include "config/LayerOperations.h"
#include "config/LayerSettings.h"
#include "config/TemplateCatalogue.h"
#include "config/TestFolderSnapshot.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

using ikm::bundle::BundleLimits;
using ikm::bundle::ImportFailure;
using ikm::bundle::ImportOptions;
using ikm::bundle::ProfilePlaces;
using ikm::config::LayerSettings;
using ikm::test::ArchiveEntry;
using ikm::test::readBytes;
using ikm::test::snapshotFolder;

namespace {

// Colour and size both feed the bytes, so tests can tell from the content which source file an
// imported image came from.
QByteArray pngBytes(QRgb colour, int width = 40, int height = 20)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// How many bytes follow the first gzip stream of `bytes`; -1 when there is
// no whole gzip stream to inflate.
qsizetype bytesAfterGzipStream(const QByteArray& bytes)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib read a gzip header and trailer instead of a raw zlib
    // stream.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return -1;
    }
    // The inflated output is thrown away; the buffer is only reused on each round until inflate
    // stops returning Z_OK.
    QByteArray out(64 * 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    int status = Z_OK;
    // Z_STREAM_END ends the first gzip member with avail_in counting the bytes after it; an error,
    // or a buffer error on cut input, also ends the loop.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
    }
    // For example, a stream followed by 512 bytes of padding gives 512, and a stream cut short
    // gives -1.
    const qsizetype left = status == Z_STREAM_END ? qsizetype(stream.avail_in) : -1;
    inflateEnd(&stream);
    return left;
}

// A profile folder with the default template folder ("Demo 1").
class Profile
{
public:
    Profile()
    {
        // The profile is a subfolder of the temporary folder, so it must be created before the
        // templates configuration is written under it.
        QDir().mkpath(path());
        ikm::config::CreateDefTemplatesConf(templates());
    }

    // Keeping the profile one level down lets bundles and source images be written beside it,
    // outside the folder that snapshotFolder compares.
    QString path() const { return m_dir.filePath(QStringLiteral("profile")); }
    QString templates() const { return path() + QStringLiteral("/templates"); }
    ProfilePlaces places() const
    {
        // The profile folder, its templates folder and config.ini are the three places that import
        // and export are given.
        return ProfilePlaces{path(), templates(), path() + QStringLiteral("/config.ini")};
    }
    QString file(const QString& name) const { return m_dir.filePath(name); }

    // The catalogue is loaded from disk on each call, so the list reflects what import actually
    // wrote.
    QStringList catalogue() const
    {
        ikm::config::TemplateCatalogue c(templates(), places().configIni);
        c.LoadTemplates();
        return c.GetTemplateNames();
    }

    LayerSettings layer(const QString& name) const
    {
        // Starts from the editor defaults, which LoadLayerConf then overwrites with whatever the
        // file holds.
        LayerSettings s = LayerSettings::editorStart();
        ikm::config::LoadLayerConf(templates(), name, s);
        return s;
    }

    // Adds a template and lets `edit` change its first layer.
    void addTemplate(const QString& name, const std::function<void(LayerSettings&)>& edit)
    {
        ikm::config::TemplateCatalogue c(templates(), places().configIni);
        c.LoadTemplates();
        // A fatal assertion in this void helper only returns from the helper; the calling test
        // carries on.
        ASSERT_TRUE(c.addTemplate(name));
        // The new template's first layer is expected to be named after it plus "_Layer 1"; that
        // layer is read, edited and saved back.
        const QString layerName = name + QStringLiteral("_Layer 1");
        LayerSettings s = layer(layerName);
        edit(s);
        ASSERT_TRUE(ikm::config::SaveLayerConfig(templates(), layerName, s));
    }

private:
    QTemporaryDir m_dir;
};

// The bytes of a layer file of ours naming `image`.
QByteArray layerFileBytes(const QString& image)
{
    // Written by the real layer code in a throwaway folder and saved again with the image path
    // set, so the bytes match what the program writes; EXPECT is used because a fatal assertion
    // cannot sit in a function that returns a value.
    QTemporaryDir dir;
    LayerSettings s = LayerSettings::editorStart();
    EXPECT_TRUE(ikm::config::GenerateLayerConfXML(dir.path(), QStringLiteral("L"), s));
    s.ImagePathName = image;
    EXPECT_TRUE(ikm::config::SaveLayerConfig(dir.path(), QStringLiteral("L"), s));
    return readBytes(dir.filePath(QStringLiteral("L.xml")));
}

// Values are inserted as they are, without XML escaping, which lets a case put path text such as
// "../../x" into a layer list.
QByteArray listXml(const char* root, const char* tag, const QStringList& values)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<";
    xml += root;
    xml += ">\r\n";
    for (const QString& v : values) {
        xml += QStringLiteral("<%1>%2</%1>\r\n").arg(QLatin1String(tag), v).toUtf8();
    }
    xml += "</";
    xml += root;
    xml += ">\r\n";
    return xml;
}

// A well-formed bundle of the template "Stamp" with one image layer.
std::vector<ArchiveEntry> validEntries()
{
    // Format 1 with the template name "Stamp"; the newer_format case swaps in Format 2.
    const QByteArray manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                "<InkmarkTemplateBundle>\r\n<Format>1</Format>\r\n"
                                "<Template>Stamp</Template>\r\n</InkmarkTemplateBundle>\r\n";
    // The hostile cases rely on this order: index 0 is the manifest, 1 the layer list, 2 the layer
    // file and 3 the image, and replace addresses them by index.
    return {
        {QStringLiteral("manifest.xml"), manifest},
        {QStringLiteral("template.xml"),
         listXml("Layers", "layer", {QStringLiteral("Stamp_Layer 1")})},
        {QStringLiteral("layers/Stamp_Layer 1.xml"),
         layerFileBytes(QStringLiteral("images/logo.png"))},
        {QStringLiteral("images/logo.png"), pngBytes(0xFFFF00FF)},
    };
}

TEST(TemplateBundle, ExportThenImportKeepsEveryValueAndCopiesTheImages)
{
    Profile source;
    const QString logo = source.file(QStringLiteral("art/logo.png"));
    const QString otherLogo = source.file(QStringLiteral("other/logo.png"));
    // Two images with the same file name in different folders, made distinct by colour and size,
    // so the clash must end in a rename rather than an overwrite.
    ASSERT_TRUE(ikm::test::writeBytes(logo, pngBytes(0xFF00FF00)));
    ASSERT_TRUE(ikm::test::writeBytes(otherLogo, pngBytes(0xFF0000FF, 10, 10)));
    // Non-ASCII names, a second layer sharing the first one's image and a
    // third whose image has the same file name as that one.
    const QString name = QStringLiteral("Entwurf – grün");
    source.addTemplate(name, [&](LayerSettings& s) {
        s.ImagePathName = logo;
        s.textContent = QStringLiteral("Vertraulich");
        s.Rotation = 45;
    });
    const QString templates = source.templates();
    ikm::config::LayerSettings editor = LayerSettings::editorStart();
    // The expected archive names show that these extra layers keep their names exactly as given,
    // with no template prefix.
    for (const QString& extra : {QStringLiteral("Zweite"), QStringLiteral("Dritte")}) {
        ASSERT_TRUE(ikm::config::addTemplateLayer(templates, name, extra, editor));
        LayerSettings s = source.layer(extra);
        s.ImagePathName = extra == u"Zweite" ? logo : otherLogo;
        ASSERT_TRUE(ikm::config::SaveLayerConfig(templates, extra, s));
    }
    const QString bundle = source.file(QStringLiteral("entwurf.inkmark-template"));
    const ikm::Result<> exported = ikm::bundle::exportTemplate(source.places(), name, bundle);
    ASSERT_TRUE(exported) << qPrintable(exported.reason());
    // Each image is stored once: the shared logo appears a single time, and the second file named
    // logo.png is stored as logo-2.png.
    EXPECT_EQ(
        ikm::test::archiveNames(bundle),
        (QStringList{QStringLiteral("manifest.xml"), QStringLiteral("template.xml"),
                     QStringLiteral("layers/") + name + QStringLiteral("_Layer 1.xml"),
                     QStringLiteral("layers/Zweite.xml"), QStringLiteral("layers/Dritte.xml"),
                     QStringLiteral("images/logo.png"), QStringLiteral("images/logo-2.png")}));
    // No block padding after the gzip trailer.
    EXPECT_EQ(bytesAfterGzipStream(readBytes(bundle)), 0);

    // The source images are gone: the imported template must not need them.
    QFile::remove(logo);
    QFile::remove(otherLogo);
    // A fresh profile, so the import meets a catalogue that holds only the default template.
    Profile target;
    // Seeded with a value other than None, so the check below proves that importTemplate wrote the
    // outcome.
    ImportFailure failure = ImportFailure::Refused;
    const ikm::Result<QString> imported =
        ikm::bundle::importTemplate(target.places(), bundle, ImportOptions(), &failure);
    ASSERT_TRUE(imported) << qPrintable(imported.reason());
    EXPECT_EQ(failure, ImportFailure::None);
    EXPECT_EQ(imported.value(), name);
    // The imported name is added after the default template.
    EXPECT_EQ(target.catalogue(), (QStringList{QStringLiteral("Demo 1"), name}));
    EXPECT_EQ(ikm::config::readTemplateLayerNames(target.templates(), name),
              ikm::config::readTemplateLayerNames(source.templates(), name));

    // Imported images land in a subfolder named after the template, under the profile's template
    // image folder.
    const QString images = ikm::bundle::templateImageFolder(target.path()) + u'/' + name;
    const std::map<QString, QString> expectedImage{
        {name + QStringLiteral("_Layer 1"), images + QStringLiteral("/logo.png")},
        {QStringLiteral("Zweite"), images + QStringLiteral("/logo.png")},
        {QStringLiteral("Dritte"), images + QStringLiteral("/logo-2.png")}};
    for (const auto& [layerName, imagePath] : expectedImage) {
        LayerSettings copied = target.layer(layerName);
        EXPECT_EQ(copied.ImagePathName, imagePath) << qPrintable(layerName);
        LayerSettings original = source.layer(layerName);
        // Only the image path may differ between source and copy; once it is copied over, every
        // other value must compare equal.
        original.ImagePathName = copied.ImagePathName;
        EXPECT_TRUE(copied == original) << qPrintable(layerName);
    }
    // The copies hold the original bytes even though the sources were deleted before the import.
    EXPECT_EQ(readBytes(images + QStringLiteral("/logo.png")), pngBytes(0xFF00FF00));
    EXPECT_EQ(readBytes(images + QStringLiteral("/logo-2.png")), pngBytes(0xFF0000FF, 10, 10));
    // The staging folder is gone.
    EXPECT_TRUE(QDir(target.path())
                    .entryList({QStringLiteral(".import-*")}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
}

TEST(TemplateBundle, ImportUnderAnotherNameMovesTheLayersAndImagesWithIt)
{
    Profile profile;
    const QString bundle = profile.file(QStringLiteral("stamp.inkmark-template"));
    ASSERT_TRUE(ikm::test::writeArchive(bundle, validEntries()));
    // The first import takes the name "Stamp" from the manifest.
    ASSERT_TRUE(ikm::bundle::importTemplate(profile.places(), bundle));

    // The same bundle again: the name is taken, whatever its letter case.
    for (const QString& as : {QString(), QStringLiteral("STAMP"), QStringLiteral("Demo 1"),
                              QStringLiteral("Stamp_Layer 1"), QStringLiteral("a/b")}) {
        // An empty name falls back to the manifest's "Stamp"; "STAMP" differs only in letter case,
        // and "Demo 1", "Stamp_Layer 1" and "a/b" are also tried. Each must fail as NameTaken with
        // the profile unchanged.
        const auto before = snapshotFolder(profile.path());
        ImportFailure failure = ImportFailure::None;
        ImportOptions options;
        options.asName = as;
        const ikm::Result<QString> again =
            ikm::bundle::importTemplate(profile.places(), bundle, options, &failure);
        EXPECT_FALSE(again) << qPrintable(as);
        EXPECT_EQ(failure, ImportFailure::NameTaken) << qPrintable(again.reason());
        EXPECT_EQ(snapshotFolder(profile.path()), before) << qPrintable(as);
    }

    ImportOptions options;
    // Under a new name, the layer takes the new prefix and its image goes into a folder of that
    // name.
    options.asName = QStringLiteral("Stamp copy");
    const ikm::Result<QString> copy =
        ikm::bundle::importTemplate(profile.places(), bundle, options);
    ASSERT_TRUE(copy) << qPrintable(copy.reason());
    EXPECT_EQ(profile.catalogue(), (QStringList{QStringLiteral("Demo 1"), QStringLiteral("Stamp"),
                                                QStringLiteral("Stamp copy")}));
    EXPECT_EQ(
        ikm::config::readTemplateLayerNames(profile.templates(), QStringLiteral("Stamp copy")),
        QStringList{QStringLiteral("Stamp copy_Layer 1")});
    const QString root = ikm::bundle::templateImageFolder(profile.path());
    EXPECT_EQ(profile.layer(QStringLiteral("Stamp copy_Layer 1")).ImagePathName,
              root + QStringLiteral("/Stamp copy/logo.png"));
    EXPECT_EQ(profile.layer(QStringLiteral("Stamp_Layer 1")).ImagePathName,
              root + QStringLiteral("/Stamp/logo.png"));

    // A renamed template keeps its image folder; a new "Stamp" gets another.
    ikm::config::TemplateCatalogue catalogue(profile.templates(), profile.places().configIni);
    catalogue.LoadTemplates();
    // After the rename, the old layer still points into the "Stamp" image folder, so the next
    // "Stamp" import must not reuse that folder.
    ASSERT_TRUE(catalogue.renameTemplate(QStringLiteral("Stamp"), QStringLiteral("Old stamp")));
    ASSERT_TRUE(ikm::config::renameTemplateLayer(profile.templates(), QStringLiteral("Old stamp"),
                                                 QStringLiteral("Stamp_Layer 1"),
                                                 QStringLiteral("Old_Layer 1")));
    ASSERT_TRUE(ikm::bundle::importTemplate(profile.places(), bundle));
    // The new image folder gets the "-2" suffix because "Stamp" is still held by the renamed
    // template's image.
    EXPECT_EQ(profile.layer(QStringLiteral("Stamp_Layer 1")).ImagePathName,
              root + QStringLiteral("/Stamp-2/logo.png"));
    EXPECT_EQ(profile.layer(QStringLiteral("Old_Layer 1")).ImagePathName,
              root + QStringLiteral("/Stamp/logo.png"));
}

// The layer reader takes the Image element after Text. A layer file with an
// Image element on each side of Text must have the one the reader takes
// rewritten, or the imported layer keeps the bundle's relative path
// "images/logo.png", which names a file of whatever folder the program runs in.
TEST(TemplateBundle, ImportRewritesTheImagePathTheLayerReaderReads)
{
    Profile profile;
    std::vector<ArchiveEntry> entries = validEntries();
    const QByteArray image = "<Image><ImagePathName>images/logo.png</ImagePathName></Image>";
    // The layer file is replaced with hand-written XML that holds the same relative image path
    // both before and after Text.
    entries[2].data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<WatermarkConf>" + image +
                      "<Text><textContent>x</textContent></Text>" + image + "</WatermarkConf>";
    const QString bundle = profile.file(QStringLiteral("two-images.inkmark-template"));
    ASSERT_TRUE(ikm::test::writeArchive(bundle, entries));
    const ikm::Result<QString> imported = ikm::bundle::importTemplate(profile.places(), bundle);
    ASSERT_TRUE(imported) << qPrintable(imported.reason());
    const QString stored =
        ikm::bundle::templateImageFolder(profile.path()) + QStringLiteral("/Stamp/logo.png");
    EXPECT_EQ(profile.layer(QStringLiteral("Stamp_Layer 1")).ImagePathName.toStdString(),
              stored.toStdString());
    // The stored image must hold exactly the bytes of the bundle's image entry.
    EXPECT_EQ(readBytes(stored), entries[3].data);
}

// A label for failure output, a change applied to validEntries, text that the refusal reason must
// contain, and whether the archive is gzip-compressed.
struct HostileCase
{
    const char* name;
    std::function<void(std::vector<ArchiveEntry>&)> change;
    const char* reasonPart;
    bool gzip = true;
};

// Every case is refused with the profile as it was, staging folder included.
TEST(TemplateBundle, HostileOrBrokenBundlesAreRefusedAndChangeNothing)
{
    // add appends an entry and replace overwrites one at a validEntries index; both capture the
    // entry by value, so it outlives the lambda that built it.
    const auto add = [](ArchiveEntry e) {
        return [e](std::vector<ArchiveEntry>& entries) { entries.push_back(e); };
    };
    const auto replace = [](int index, ArchiveEntry e) {
        return [index, e](std::vector<ArchiveEntry>& entries) { entries[std::size_t(index)] = e; };
    };
    // A layer file with an empty image path, used as the body of the extra layer entries.
    const QByteArray layer = layerFileBytes(QString());
    // 64 KiB of zeros written as a sparse entry whose map holds only the first byte.
    ArchiveEntry sparse(QStringLiteral("images/hole.png"), QByteArray(64 * 1024, '\0'));
    sparse.sparse = true;
    const HostileCase cases[] = {
        {"path_escape", add({QStringLiteral("layers/../../evil.xml"), layer}),
         "does not name a file inside"},
        {"parent_at_start", add({QStringLiteral("../evil.xml"), layer}),
         "does not name a file inside"},
        {"absolute", add({QStringLiteral("/tmp/evil.xml"), layer}), "does not name a file inside"},
        {"symlink",
         replace(3,
                 {QStringLiteral("images/logo.png"), {}, AE_IFLNK, QStringLiteral("/etc/passwd")}),
         "symbolic link"},
        {"hardlink",
         replace(
             3,
             {QStringLiteral("images/logo.png"), {}, AE_IFREG, {}, QStringLiteral("manifest.xml")}),
         "is a link"},
        {"fifo", add({QStringLiteral("images/pipe"), {}, AE_IFIFO}), "a fifo"},
        {"device", add({QStringLiteral("images/dev"), {}, AE_IFCHR}), "a device"},
        {"folder", add({QStringLiteral("images"), {}, AE_IFDIR}), "a folder"},
        {"sparse", add(sparse), "is a sparse file"},
        {"oversized_layer",
         replace(2, {QStringLiteral("layers/Stamp_Layer 1.xml"), QByteArray((1 << 20) + 1, ' ')}),
         "larger than 1048576 bytes"},
        {"too_many_entries",
         [](std::vector<ArchiveEntry>& entries) {
             // 520 extra entries exceed 512 even before the four baseline entries are counted.
             for (int i = 0; i < 520; ++i) {
                 entries.push_back({QStringLiteral("images/%1.png").arg(i), "x"});
             }
         },
         "more than 512 entries"},
        {"duplicate", add({QStringLiteral("images/logo.png"), "second"}), "twice"},
        {"duplicate_ignoring_case", add({QStringLiteral("images/LOGO.png"), "second"}), "twice"},
        {"unknown_entry", add({QStringLiteral("readme.txt"), "hello"}), "unknown entry"},
        {"nested_image", add({QStringLiteral("images/sub/x.png"), "x"}), "unknown entry"},
        {"control_character", add({QStringLiteral("images/a\nb.png"), "x"}),
         "does not name a file inside"},
        {"not_gzip", [](std::vector<ArchiveEntry>&) {}, "not a gzip-compressed tar", false},
        {"no_manifest", [](std::vector<ArchiveEntry>& e) { e.erase(e.begin()); },
         "lacks manifest.xml"},
        {"newer_format",
         replace(0, {QStringLiteral("manifest.xml"),
                     "<InkmarkTemplateBundle><Format>2</Format><Template>Stamp</Template>"
                     "</InkmarkTemplateBundle>"}),
         "format \"2\""},
        {"layer_does_not_parse",
         replace(2, {QStringLiteral("layers/Stamp_Layer 1.xml"), "<WatermarkConf><Text>"}),
         "is damaged"},
        {"layer_not_listed", add({QStringLiteral("layers/Extra.xml"), layer}), "does not list"},
        {"listed_layer_missing",
         replace(1, {QStringLiteral("template.xml"),
                     listXml("Layers", "layer",
                             {QStringLiteral("Stamp_Layer 1"), QStringLiteral("../../x")})}),
         "which it does not hold"},
        {"image_outside_bundle",
         replace(2, {QStringLiteral("layers/Stamp_Layer 1.xml"),
                     layerFileBytes(QStringLiteral("/etc/passwd"))}),
         "which the bundle does not hold"},
        {"unused_image", add({QStringLiteral("images/spare.png"), pngBytes(0xFF000000)}),
         "no layer uses"},
    };
    // Each case gets a fresh profile and bundle, so nothing written in one case can affect the
    // next.
    for (const HostileCase& c : cases) {
        Profile profile;
        std::vector<ArchiveEntry> entries = validEntries();
        c.change(entries);
        const QString bundle = profile.file(QStringLiteral("hostile.inkmark-template"));
        ASSERT_TRUE(ikm::test::writeArchive(bundle, entries, c.gzip)) << c.name;
        // Taken after the bundle is written; the bundle lies outside the profile folder, so only
        // the import could change the snapshot.
        const auto before = snapshotFolder(profile.path());
        ImportFailure failure = ImportFailure::None;
        const ikm::Result<QString> imported =
            ikm::bundle::importTemplate(profile.places(), bundle, ImportOptions(), &failure);
        ASSERT_FALSE(imported) << c.name;
        // Every broken bundle must fail as Refused, never as NameTaken.
        EXPECT_EQ(failure, ImportFailure::Refused) << c.name;
        EXPECT_TRUE(imported.reason().contains(QString::fromUtf8(c.reasonPart)))
            << c.name << ": " << qPrintable(imported.reason());
        EXPECT_EQ(snapshotFolder(profile.path()), before) << c.name;
        // Checked in every case, not only for the absolute and escaping paths.
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/evil.xml"))) << c.name;
    }
}

// Cut or overwritten files, an empty one, a text file, and one whose total
// passes the limit: refused before anything is placed.
TEST(TemplateBundle, DamagedFilesAndTotalSizeAreRefused)
{
    Profile profile;
    std::vector<ArchiveEntry> entries = validEntries();
    // Image data that does not compress, so the cuts fall inside it.
    QByteArray noise(200000, '\0');
    // Each step multiplies and adds on a 32-bit state and keeps its top byte; the fixed seed gives
    // the same bytes on every run, and they do not compress.
    quint32 x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    // The noise replaces the image entry, so it makes up most of the archive.
    entries[3].data = noise;
    const QString whole = profile.file(QStringLiteral("whole.inkmark-template"));
    ASSERT_TRUE(ikm::test::writeArchive(whole, entries));
    const QByteArray bytes = readBytes(whole);

    // Each damaged copy is written in turn over the same bundle path outside the profile.
    const std::pair<const char*, QByteArray> damaged[] = {
        {"half", bytes.left(bytes.size() / 2)},
        // The gzip trailer holds the check sum of everything before it.
        {"no_trailer", bytes.left(bytes.size() - 8)},
        {"flipped_byte",
         QByteArray(bytes).replace(bytes.size() / 2, 1, QByteArray(1, ~bytes[bytes.size() / 2]))},
        {"headers_only", bytes.left(600)},
        {"empty", QByteArray()},
        {"text", QByteArray("just some text\n")},
    };
    for (const auto& [name, content] : damaged) {
        const QString bundle = profile.file(QStringLiteral("damaged.inkmark-template"));
        ASSERT_TRUE(ikm::test::writeBytes(bundle, content));
        const auto before = snapshotFolder(profile.path());
        // Only the result and the snapshot are checked; the reason text is not matched for these
        // cases.
        const ikm::Result<QString> imported = ikm::bundle::importTemplate(profile.places(), bundle);
        EXPECT_FALSE(imported) << name;
        EXPECT_EQ(snapshotFolder(profile.path()), before) << name;
    }

    const auto before = snapshotFolder(profile.path());
    ImportOptions small;
    // Only the total is lowered, below the 200000 bytes of image data, so the total check must
    // trip while every other limit keeps its default.
    small.limits.maxTotalBytes = 100000;
    const ikm::Result<QString> tooMuch =
        ikm::bundle::importTemplate(profile.places(), whole, small);
    ASSERT_FALSE(tooMuch);
    EXPECT_TRUE(tooMuch.reason().contains(QStringLiteral("more than 100000 bytes")))
        << qPrintable(tooMuch.reason());
    EXPECT_EQ(snapshotFolder(profile.path()), before);
    // Within the limits it is a good bundle.
    EXPECT_TRUE(ikm::bundle::importTemplate(profile.places(), whole));
}

// The catalogue is written last; when that fails, the files already moved
// into the profile are taken back.
TEST(TemplateBundle, FailedCatalogueWriteTakesBackThePlacedFiles)
{
    Profile profile;
    const QString bundle = profile.file(QStringLiteral("stamp.inkmark-template"));
    ASSERT_TRUE(ikm::test::writeArchive(bundle, validEntries()));
    // A catalogue that is not well formed cannot take a new entry.
    ASSERT_TRUE(ikm::test::writeBytes(ikm::config::catalogueFilePath(profile.templates()),
                                      "<Templates><template>Demo 1</template>"));
    // Taken after the broken catalogue is in place, so taking the files back must also leave that
    // catalogue as it was.
    const auto before = snapshotFolder(profile.path());
    const ikm::Result<QString> imported = ikm::bundle::importTemplate(profile.places(), bundle);
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.reason().contains(QStringLiteral("catalogue")))
        << qPrintable(imported.reason());
    EXPECT_EQ(snapshotFolder(profile.path()), before);
}

TEST(TemplateBundle, ExportRefusalsLeaveNoFileBehind)
{
    Profile profile;
    // The layer's image points at a file that is never created.
    const QString missingImage = profile.file(QStringLiteral("gone.png"));
    profile.addTemplate(QStringLiteral("Broken"),
                        [&](LayerSettings& s) { s.ImagePathName = missingImage; });
    const QString bundle = profile.file(QStringLiteral("out.inkmark-template"));
    const QByteArray earlier = "an earlier bundle";
    // An earlier file at the destination, which every refusal must leave unchanged.
    ASSERT_TRUE(ikm::test::writeBytes(bundle, earlier));

    struct Case
    {
        const char* name;
        QString templateName;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"missing_image", QStringLiteral("Broken"), "gone.png, which is missing"},
        {"unknown_template", QStringLiteral("Nope"), "there is no template named \"Nope\""},
    };
    for (const Case& c : cases) {
        const ikm::Result<> exported =
            ikm::bundle::exportTemplate(profile.places(), c.templateName, bundle);
        ASSERT_FALSE(exported) << c.name;
        EXPECT_TRUE(exported.reason().contains(QString::fromUtf8(c.reasonPart)))
            << c.name << ": " << qPrintable(exported.reason());
        EXPECT_EQ(readBytes(bundle), earlier) << c.name;
        // The only file in the temporary folder is the earlier bundle, with no partial or hidden
        // output left beside it.
        EXPECT_EQ(QDir(profile.file(QString())).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("out.inkmark-template")})
            << c.name;
    }

    // A layer file larger than importing accepts is refused on export too.
    BundleLimits small;
    // The default "Demo 1" layer file is larger than 100 bytes, so export applies the same
    // per-file limit that import uses and refuses.
    small.maxXmlBytes = 100;
    const ikm::Result<> tooLarge =
        ikm::bundle::exportTemplate(profile.places(), QStringLiteral("Demo 1"), bundle, small);
    ASSERT_FALSE(tooLarge);
    EXPECT_TRUE(tooLarge.reason().contains(QStringLiteral("larger than 100 bytes")));
    EXPECT_EQ(readBytes(bundle), earlier);
}

} // namespace
