/*
 * Exports a template, its layer files and their images to a bundle, and imports such a bundle into
 * the profile. The Exporter lists the template's layers and loads each. It gathers every image
 * file once under a unique images/ entry, rewrites image paths in copies in a temporary folder,
 * checks the limits, then writes the manifest, template list, layers and images in that order. The
 * Importer stages the bundle with extractToStage and checks that manifest, layer list, layer files
 * and images agree exactly. It then picks the stored names, rewrites the staged files, and moves
 * them into the profile under a Placement that reverses the moves if a later step fails.
 */
#include "bundle/TemplateBundle.h"

#include "bundle/BundleArchive.h"
#include "config/CXMarkup.h"
#include "config/LayerFiles.h"
#include "config/LayerOperations.h"
#include "config/LayerSettings.h"
#include "config/TemplateCatalogue.h"
#include "config/TemplateImages.h"
#include "support/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace ikm::bundle {

namespace {

// Entry names and tags shared by both directions: export writes these names and import's capFor
// and readLayout accept only them.
const QString kManifestEntry = QStringLiteral("manifest.xml");
const QString kTemplateEntry = QStringLiteral("template.xml");
const QString kLayerFolder = QStringLiteral("layers/");
const QString kImageFolder = QStringLiteral("images/");
const QString kXmlSuffix = QStringLiteral(".xml");
const QString kManifestRoot = QStringLiteral("InkmarkTemplateBundle");
const QString kLayersRoot = QStringLiteral("Layers");
const QString kLayerTag = QStringLiteral("layer");

// File names in the profile must differ in more than letter case.
bool containsName(const QStringList& names, const QString& name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

// A document of ours: readable, well formed, with `root` at the top.
bool loadDocument(config::CXMarkup& xml, const QString& path, const QString& root)
{
    // Load decides readability. The loaded text is then parsed again in a separate object, and
    // that result gates acceptance together with finding root at the top.
    if (!xml.Load(path)) {
        return false;
    }
    config::CXMarkup check;
    return check.SetDoc(xml.GetDoc()) && xml.FindElem(root);
}

// Moves `xml` to the layer's ImagePathName element and sets it. False when
// the file has none (then the layer uses no image). The layer reader looks
// for Image after Text; so does this, or a file with an Image element on
// each side of Text would have one rewritten and the other read.
bool setImagePath(config::CXMarkup& xml, const QString& path)
{
    // Fails when the file has no WatermarkConf root to enter.
    if (!xml.FindElem(QStringLiteral("WatermarkConf")) || !xml.IntoElem()) {
        return false;
    }
    // The result is ignored: Text only moves the search position, so Image is looked for after it.
    xml.FindElem(QStringLiteral("Text"));
    if (!xml.FindElem(QStringLiteral("Image")) || !xml.IntoElem() ||
        !xml.FindElem(QStringLiteral("ImagePathName"))) {
        return false;
    }
    return xml.SetData(path);
}

// Reads the layer through the layer loader from the editor's start settings, so the result is the
// path the renderer would use; addLayer and checkLayers treat an empty result as a layer without
// an image.
QString imagePathOf(const QString& folder, const QString& layerName)
{
    config::LayerSettings layer = config::LayerSettings::editorStart();
    config::LoadLayerConf(folder, layerName, layer);
    return layer.ImagePathName;
}

// Saves the layer file `source` with the image path `path` as
// `<folder>/<layerName>.xml` (which may be `source` itself) and reads it
// back as the renderer will: true only when it reads `path`.
bool rewriteImagePath(const QString& source, const QString& folder, const QString& layerName,
                      const QString& path)
{
    // Stops at the first failing step. The last comparison catches a file where the loader reads a
    // different element than the one setImagePath changed.
    config::CXMarkup xml;
    return xml.Load(source) && setImagePath(xml, path) &&
           xml.Save(config::templateFilePath(folder, layerName)) &&
           imagePathOf(folder, layerName) == path;
}

// An unreadable file yields empty bytes rather than a failure.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes `xml` saves as, through a file of the work folder.
Result<QByteArray> documentBytes(const config::CXMarkup& xml, const QString& workPath)
{
    // Saves, then reads back, so the bundle holds exactly the bytes Save produces.
    if (!xml.Save(workPath)) {
        return Result<QByteArray>::failure(QStringLiteral("cannot write %1").arg(workPath));
    }
    return readAll(workPath);
}

// A new document: `root` holding one `child` per value.
void buildList(config::CXMarkup& xml, const QString& root,
               const std::vector<std::pair<QString, QString>>& children)
{
    xml.SetDoc(config::CXMarkup::declaration());
    xml.AddElem(root);
    xml.IntoElem();
    for (const auto& [tag, data] : children) {
        xml.AddElem(tag, data);
    }
    xml.OutOfElem();
}

// `wanted`, else "<base>-2", "<base>-3", ...: the first not in `taken`
// (ignoring case). The suffix goes before the extension of a file name.
QString uniqueName(const QString& wanted, const QStringList& taken)
{
    // Example: "logo.png" with taken {"logo.png", "Logo-2.png"} gives "logo-3.png", since
    // "logo-2.png" matches "Logo-2.png" ignoring case. A name with no dot after its first
    // character, such as ".hidden", gets the suffix at the end: ".hidden-2".
    if (!containsName(taken, wanted)) {
        return wanted;
    }
    const qsizetype dot = wanted.lastIndexOf(u'.');
    const QString base = dot > 0 ? wanted.left(dot) : wanted;
    const QString extension = dot > 0 ? wanted.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1-%2%3").arg(base).arg(n).arg(extension);
        if (!containsName(taken, candidate)) {
            return candidate;
        }
    }
}

// ---------------------------------------------------------------- export

struct ExportLayer
{
    // name is the layer's name in the template; bytes are what the bundle stores, rewritten when
    // the layer has an image.
    QString name;
    QByteArray bytes;
};

struct ExportImage
{
    // source is the canonical path. size is read at listing time, and addFile later refuses the
    // file if it no longer has that size.
    QString source;
    QString entry; // file name below images/
    qint64 size = 0;
};

class Exporter
{
public:
    Exporter(const ProfilePlaces& places, const BundleLimits& limits)
        : m_folder(places.templateFolder), m_places(places), m_limits(limits)
    {
    }

    // Nothing touches bundlePath before write, so every refusal from the listing and the limit
    // checks leaves any existing file in place.
    Result<> run(const QString& templateName, const QString& bundlePath)
    {
        if (!m_work.isValid()) {
            return Result<>::failure(QStringLiteral("cannot create a temporary folder"));
        }
        if (Result<> listed = collectLayers(templateName); !listed) {
            return listed;
        }
        for (const QString& layer : m_layerNames) {
            if (Result<> added = addLayer(layer); !added) {
                return added;
            }
        }
        if (Result<> checked = checkLimits(); !checked) {
            return checked;
        }
        return write(templateName, bundlePath);
    }

private:
    Result<> collectLayers(const QString& templateName)
    {
        // The template must be known to the catalogue, not just present as a file.
        config::TemplateCatalogue catalogue(m_folder, m_places.configIni);
        catalogue.LoadTemplates();
        if (!catalogue.GetTemplateNames().contains(templateName)) {
            return Result<>::failure(
                QStringLiteral("there is no template named \"%1\"").arg(templateName));
        }
        bool listed = false;
        // listed reports whether the template file could be read at all; an empty list is refused
        // as well.
        const QStringList layers = config::readTemplateLayerNames(m_folder, templateName, &listed);
        if (!listed || layers.isEmpty()) {
            return Result<>::failure(
                QStringLiteral("the template file %1 cannot be read or lists no layers")
                    .arg(config::templateFilePath(m_folder, templateName)));
        }
        // A layer listed twice is drawn twice but stored once.
        for (const QString& layer : layers) {
            if (m_layerNames.contains(layer)) {
                continue;
            }
            // Reached only when no exact match exists, so a match here differs only in letter
            // case. Both names would become "layers/<name>.xml" entries, which extractToStage
            // refuses as repeats.
            if (containsName(m_layerNames, layer)) {
                return Result<>::failure(
                    QStringLiteral("the template lists layers whose names differ only in letter "
                                   "case (\"%1\"); a bundle cannot hold both")
                        .arg(layer));
            }
            m_layerNames << layer;
        }
        // Kept whole, repeats included, for the exported template.xml.
        m_listedLayers = layers;
        return {};
    }

    Result<> addLayer(const QString& layer)
    {
        const QString path = config::templateFilePath(m_folder, layer);
        const QFileInfo info(path);
        if (!info.isFile()) {
            return Result<>::failure(QStringLiteral("the layer file %1 is missing").arg(path));
        }
        // The size is checked before the file is loaded.
        if (info.size() > m_limits.maxXmlBytes) {
            return Result<>::failure(QStringLiteral("the layer file %1 is larger than %2 bytes")
                                         .arg(path)
                                         .arg(m_limits.maxXmlBytes));
        }
        config::CXMarkup xml;
        if (!loadDocument(xml, path, QStringLiteral("WatermarkConf"))) {
            return Result<>::failure(QStringLiteral("the layer file %1 is damaged").arg(path));
        }
        // The path comes from the layer loader, so it is the image the renderer draws.
        const QString image = imagePathOf(m_folder, layer);
        if (image.isEmpty()) {
            // Without an image the profile's bytes are stored unchanged.
            m_layers.push_back(ExportLayer{layer, readAll(path)});
            return {};
        }
        Result<QString> entry = addImage(layer, image);
        if (!entry) {
            return Result<>::failure(entry.reason());
        }
        // Rewritten into the work folder; the profile's file stays as it is.
        const QString workName = QStringLiteral("layer-%1").arg(m_layers.size());
        // The stored path is relative, "images/<entry>", which is the form checkLayers accepts on
        // import.
        if (!rewriteImagePath(path, m_work.path(), workName, kImageFolder + entry.value())) {
            return Result<>::failure(QStringLiteral("the layer file %1 is damaged").arg(path));
        }
        m_layers.push_back(
            ExportLayer{layer, readAll(config::templateFilePath(m_work.path(), workName))});
        return {};
    }

    // The entry name of the layer's image; one entry per image file.
    Result<QString> addImage(const QString& layer, const QString& imagePath)
    {
        // The file must exist, be readable and fit the image cap before it gets an entry.
        const QFileInfo info(imagePath);
        if (!info.isFile() || !info.isReadable()) {
            return Result<QString>::failure(
                QStringLiteral("the layer \"%1\" uses the image %2, which is missing or cannot be "
                               "read")
                    .arg(layer, imagePath));
        }
        if (info.size() > m_limits.maxImageBytes) {
            return Result<QString>::failure(QStringLiteral("the image %1 is larger than %2 bytes")
                                                .arg(imagePath)
                                                .arg(m_limits.maxImageBytes));
        }
        // Keyed by canonical path, so two layers reaching one file through different paths share
        // one entry.
        const QString canonical = info.canonicalFilePath();
        if (const auto it = m_imageEntries.constFind(canonical); it != m_imageEntries.cend()) {
            return it.value();
        }
        // Only entries already given out are taken; two different files named "a.png" become
        // "a.png" and "a-2.png".
        QStringList taken;
        for (const ExportImage& image : m_images) {
            taken << image.entry;
        }
        const QString entry = uniqueName(info.fileName(), taken);
        // Checked with its folder prefix, as extractToStage will check it; the "-2" suffix can
        // push a component past 255 bytes.
        if (!isPlainEntryName(kImageFolder + entry)) {
            return Result<QString>::failure(
                QStringLiteral("the image file name %1 cannot be stored in a bundle")
                    .arg(info.fileName()));
        }
        m_images.push_back(ExportImage{canonical, entry, info.size()});
        m_imageEntries.insert(canonical, entry);
        return entry;
    }

    Result<> checkLimits() const
    {
        // The 2 counts manifest.xml and template.xml.
        const qsizetype entries = 2 + m_layers.size() + m_images.size();
        if (entries > m_limits.maxEntries) {
            return Result<>::failure(
                QStringLiteral("the template needs %1 bundle entries; a bundle holds at most %2")
                    .arg(entries)
                    .arg(m_limits.maxEntries));
        }
        // Layers count at their stored, possibly rewritten size, and images at the size recorded
        // when they were listed.
        qint64 total = 0;
        for (const ExportLayer& layer : m_layers) {
            total += layer.bytes.size();
        }
        for (const ExportImage& image : m_images) {
            total += image.size;
        }
        if (total > m_limits.maxTotalBytes) {
            return Result<>::failure(
                QStringLiteral("the template's files come to more than %1 bytes")
                    .arg(m_limits.maxTotalBytes));
        }
        return {};
    }

    Result<> write(const QString& templateName, const QString& bundlePath)
    {
        config::CXMarkup manifest;
        buildList(manifest, kManifestRoot,
                  {{QStringLiteral("Format"), QString::number(kBundleFormat)},
                   {QStringLiteral("Template"), templateName}});
        std::vector<std::pair<QString, QString>> listed;
        for (const QString& layer : m_listedLayers) {
            listed.emplace_back(kLayerTag, layer);
        }
        config::CXMarkup templateFile;
        buildList(templateFile, kLayersRoot, listed);
        const Result<QByteArray> manifestBytes =
            documentBytes(manifest, m_work.filePath(kManifestEntry));
        const Result<QByteArray> templateBytes =
            documentBytes(templateFile, m_work.filePath(kTemplateEntry));
        if (!manifestBytes || !templateBytes) {
            return Result<>::failure(
                QStringLiteral("cannot write in the temporary folder %1").arg(m_work.path()));
        }

        // Each step runs only while the previous one succeeded, and the first failure is returned.
        // Without commit, the writer leaves nothing at bundlePath.
        BundleWriter writer;
        Result<> step = writer.open(bundlePath);
        if (step) {
            step = writer.addBytes(kManifestEntry, manifestBytes.value());
        }
        if (step) {
            step = writer.addBytes(kTemplateEntry, templateBytes.value());
        }
        for (const ExportLayer& layer : m_layers) {
            if (step) {
                // Stored under the original layer name, not the work folder's "layer-N" name.
                step = writer.addBytes(kLayerFolder + layer.name + kXmlSuffix, layer.bytes);
            }
        }
        for (const ExportImage& image : m_images) {
            if (step) {
                step = writer.addFile(kImageFolder + image.entry, image.source, image.size);
            }
        }
        return step ? writer.commit() : step;
    }

    QString m_folder;
    // References to the caller's objects; the Exporter lives only for one exportTemplate call.
    const ProfilePlaces& m_places;
    const BundleLimits& m_limits;
    // Holds the rewritten layer copies and the manifest and template files; it is removed with the
    // Exporter.
    QTemporaryDir m_work;
    QStringList m_listedLayers; // in drawing order, repeats included
    QStringList m_layerNames;   // each once
    std::vector<ExportLayer> m_layers;
    std::vector<ExportImage> m_images;
    QHash<QString, QString> m_imageEntries; // canonical source -> entry
};

// ---------------------------------------------------------------- import

// What the staged bundle holds, once its layout is checked.
struct StagedBundle
{
    QString templateName;               // from the manifest
    QStringList listedLayers;           // template.xml, in order, repeats included
    QStringList layers;                 // layer entries, each once
    QStringList images;                 // image entries (file names)
    QHash<QString, QString> layerImage; // layer -> image file name, when it has one
};

// Undoes the moves of a failed import, last first.
class Placement
{
public:
    // Unless keep() was called, destruction undoes every recorded step, so each early return in
    // place() rolls back.
    ~Placement()
    {
        if (!m_done) {
            undo();
        }
    }

    bool move(const QString& from, const QString& to)
    {
        // An existing target is refused rather than replaced, so no profile file is overwritten.
        if (QFileInfo::exists(to) || !QDir().rename(from, to)) {
            return false;
        }
        m_moves.emplace_back(from, to);
        return true;
    }

    bool makeFolder(const QString& path)
    {
        // An existing folder is accepted but not recorded, so undo removes only a folder this
        // object made.
        if (QFileInfo(path).isDir()) {
            return true;
        }
        if (!QDir().mkdir(path)) {
            return false;
        }
        m_created = path;
        return true;
    }

    // Called only after the last step succeeds.
    void keep() { m_done = true; }

private:
    void undo()
    {
        // Last move first, so the image folder goes back to the stage before its parent folder is
        // removed. A failed rename is logged and the rest are still tried.
        for (auto it = m_moves.rbegin(); it != m_moves.rend(); ++it) {
            if (!QDir().rename(it->second, it->first)) {
                support::LogToFile(support::kLogError, "import: cannot take back %s",
                                   qUtf8Printable(it->second));
            }
        }
        if (!m_created.isEmpty()) {
            // rmdir removes only an empty folder, which it is once the image folder has moved
            // back.
            QDir().rmdir(m_created);
        }
    }

    std::vector<std::pair<QString, QString>> m_moves;
    QString m_created;
    bool m_done = false;
};

class Importer
{
public:
    Importer(const ProfilePlaces& places, const ImportOptions& options)
        : m_places(places), m_options(options)
    {
    }

    // The order matters: rewriteStaged needs the names that chooseNames picks. Only a name clash
    // reports NameTaken; every other failure reports Refused.
    Result<QString> run(const QString& bundlePath)
    {
        if (!QFileInfo(bundlePath).isFile()) {
            return refused(
                QStringLiteral("cannot read the bundle %1: no such file").arg(bundlePath));
        }
        if (!m_stage.isValid()) {
            return refused(
                QStringLiteral("cannot create a staging folder in %1").arg(m_places.profileFolder));
        }
        const Result<std::vector<StagedEntry>> entries =
            extractToStage(bundlePath, m_stage.path(), readLimits());
        if (!entries) {
            return refused(entries.reason());
        }
        if (Result<> layout = readLayout(entries.value()); !layout) {
            return refused(layout.reason());
        }
        if (Result<> names = chooseNames(); !names) {
            m_failure = ImportFailure::NameTaken;
            return Result<QString>::failure(names.reason());
        }
        if (Result<> rewritten = rewriteStaged(); !rewritten) {
            return refused(rewritten.reason());
        }
        if (Result<> placed = place(); !placed) {
            return refused(placed.reason());
        }
        return m_name;
    }

    ImportFailure failure() const { return m_failure; }

private:
    Result<QString> refused(const QString& reason)
    {
        m_failure = ImportFailure::Refused;
        return Result<QString>::failure(reason);
    }

    // The limits are copied into the lambda, so the callback holds no reference to the Importer.
    ReadLimits readLimits() const
    {
        const BundleLimits limits = m_options.limits;
        ReadLimits read;
        read.maxEntries = limits.maxEntries;
        read.maxTotalBytes = limits.maxTotalBytes;
        // Examples: "template.xml" and "layers/a.xml" get maxXmlBytes, and "images/x.png" gets
        // maxImageBytes. "layers/.xml", "layers/a.png", "images/a/b" and "notes.txt" get -1 and
        // refuse the bundle.
        read.capFor = [limits](const QString& name) -> qint64 {
            if (name == kManifestEntry || name == kTemplateEntry) {
                return limits.maxXmlBytes;
            }
            if (name.count(u'/') != 1) {
                return -1;
            }
            if (name.startsWith(kLayerFolder) && name.endsWith(kXmlSuffix) &&
                name.size() > kLayerFolder.size() + kXmlSuffix.size()) {
                return limits.maxXmlBytes;
            }
            if (name.startsWith(kImageFolder)) {
                return limits.maxImageBytes;
            }
            return -1;
        };
        return read;
    }

    QString stagedLayerFolder() const { return m_stage.filePath(QStringLiteral("layers")); }
    QString stagedImageFolder() const { return m_stage.filePath(QStringLiteral("images")); }

    // capFor has already refused every other name, so an entry that is neither a top-level file
    // nor under layers/ must be under images/.
    Result<> readLayout(const std::vector<StagedEntry>& entries)
    {
        bool manifest = false;
        bool templateFile = false;
        for (const StagedEntry& entry : entries) {
            if (entry.name == kManifestEntry) {
                manifest = true;
            } else if (entry.name == kTemplateEntry) {
                templateFile = true;
            } else if (entry.name.startsWith(kLayerFolder)) {
                // "layers/a.xml" gives the layer name "a".
                m_bundle.layers << entry.name.mid(kLayerFolder.size()).chopped(kXmlSuffix.size());
            } else {
                m_bundle.images << entry.name.mid(kImageFolder.size());
            }
        }
        if (!manifest || !templateFile) {
            return Result<>::failure(QStringLiteral(
                "the file is not a template bundle: it lacks manifest.xml or template.xml"));
        }
        if (Result<> read = readManifest(); !read) {
            return read;
        }
        if (Result<> read = readTemplateFile(); !read) {
            return read;
        }
        return checkLayers();
    }

    Result<> readManifest()
    {
        config::CXMarkup xml;
        if (!loadDocument(xml, m_stage.filePath(kManifestEntry), kManifestRoot) ||
            !xml.IntoElem() || !xml.FindElem(QStringLiteral("Format"))) {
            return Result<>::failure(QStringLiteral("the bundle's manifest.xml is damaged"));
        }
        // Compared as text against the number this program writes.
        const QString format = xml.GetData();
        if (format != QString::number(kBundleFormat)) {
            return Result<>::failure(
                QStringLiteral("the bundle has format \"%1\"; this program reads format %2")
                    .arg(format)
                    .arg(kBundleFormat));
        }
        xml.OutOfElem();
        xml.IntoElem();
        if (!xml.FindElem(QStringLiteral("Template"))) {
            return Result<>::failure(QStringLiteral("the bundle's manifest.xml names no template"));
        }
        m_bundle.templateName = xml.GetData();
        return {};
    }

    Result<> readTemplateFile()
    {
        config::CXMarkup xml;
        if (!loadDocument(xml, m_stage.filePath(kTemplateEntry), kLayersRoot)) {
            return Result<>::failure(QStringLiteral("the bundle's template.xml is damaged"));
        }
        xml.IntoElem();
        // Repeats are allowed and kept in order; each listed name must pass isSafeEntryName and
        // match a held layer file.
        while (xml.FindElem(kLayerTag)) {
            const QString layer = xml.GetData();
            if (!config::isSafeEntryName(layer) || !m_bundle.layers.contains(layer)) {
                return Result<>::failure(
                    QStringLiteral("the bundle's template lists the layer \"%1\", which it does "
                                   "not hold")
                        .arg(layer));
            }
            m_bundle.listedLayers << layer;
        }
        if (m_bundle.listedLayers.isEmpty()) {
            return Result<>::failure(QStringLiteral("the bundle's template lists no layers"));
        }
        return {};
    }

    // Requires an exact match both ways: every held layer is listed, and every held image is used
    // by some layer.
    Result<> checkLayers()
    {
        QSet<QString> used;
        for (const QString& layer : m_bundle.layers) {
            if (!m_bundle.listedLayers.contains(layer)) {
                return Result<>::failure(
                    QStringLiteral("the bundle holds the layer file \"%1\", which its template "
                                   "does not list")
                        .arg(layer));
            }
            config::CXMarkup xml;
            if (!loadDocument(xml, config::templateFilePath(stagedLayerFolder(), layer),
                              QStringLiteral("WatermarkConf"))) {
                return Result<>::failure(
                    QStringLiteral("the bundle's layer file \"%1\" is damaged").arg(layer));
            }
            const QString image = imagePathOf(stagedLayerFolder(), layer);
            if (image.isEmpty()) {
                continue;
            }
            const QString file =
                image.startsWith(kImageFolder) ? image.mid(kImageFolder.size()) : QString();
            if (!m_bundle.images.contains(file)) {
                return Result<>::failure(
                    QStringLiteral("the layer \"%1\" names the image \"%2\", which the bundle "
                                   "does not hold")
                        .arg(layer, image));
            }
            m_bundle.layerImage.insert(layer, file);
            used.insert(file);
        }
        for (const QString& image : m_bundle.images) {
            if (!used.contains(image)) {
                return Result<>::failure(
                    QStringLiteral("the bundle holds the image \"%1\", which no layer uses")
                        .arg(image));
            }
        }
        return {};
    }

    // The stored name of each layer: kept, or moved under the --as name.
    QString layerNameFor(const QString& layer) const
    {
        // Example: template "Sky" imported as "Dawn" maps layer "Sky_clouds" to "Dawn_clouds" and
        // "stars" to "Dawn_stars". m_name is set before this is called.
        if (m_options.asName.isEmpty()) {
            return layer;
        }
        const QString prefix = m_bundle.templateName + u'_';
        const QString rest = layer.startsWith(prefix) ? layer.mid(prefix.size()) : layer;
        return m_name + u'_' + rest;
    }

    Result<> chooseNames()
    {
        const QString wanted =
            m_options.asName.isEmpty() ? m_bundle.templateName : m_options.asName;
        config::TemplateCatalogue catalogue(m_places.templateFolder, m_places.configIni);
        catalogue.LoadTemplates();
        // m_name takes the checked value rather than wanted.
        const Result<QString> name = config::checkNewTemplateName(
            m_places.templateFolder, wanted, catalogue.GetTemplateNames(), false);
        if (!name) {
            return Result<>::failure(QStringLiteral("cannot import the template as \"%1\": %2")
                                         .arg(wanted, name.reason()));
        }
        m_name = name.value();
        // Starts with the template's own name, so no layer can take it, even in other letter case.
        QStringList taken{m_name};
        for (const QString& layer : m_bundle.layers) {
            const QString stored = layerNameFor(layer);
            if (Result<> usable = checkLayerName(stored, taken); !usable) {
                return Result<>::failure(
                    QStringLiteral("cannot import the layer \"%1\" as \"%2\": %3")
                        .arg(layer, stored, usable.reason()));
            }
            taken << stored;
            m_layerNames.insert(layer, stored);
        }
        return {};
    }

    // A stored layer name must pass as a new layer's name, exactly as it is,
    // and differ from the template's and its other layers' names.
    Result<> checkLayerName(const QString& stored, const QStringList& taken) const
    {
        const Result<QString> checked = config::checkNewLayerName(m_places.templateFolder, stored);
        if (!checked) {
            return Result<>::failure(checked.reason());
        }
        // A layer name is never silently changed: when the checker returns a different string, the
        // name is refused.
        if (checked.value() != stored) {
            return Result<>::failure(QStringLiteral("the name has surrounding spaces"));
        }
        if (containsName(taken, stored)) {
            return Result<>::failure(
                QStringLiteral("the name is taken by the template or another of its layers"));
        }
        return {};
    }

    // The image folder of the new template, its layer files naming their
    // images there and the template file listing the stored layer names.
    Result<> rewriteStaged()
    {
        const QString root = templateImageFolder(m_places.profileFolder);
        if (!m_bundle.images.isEmpty()) {
            // Lists hidden and system entries too, so the new folder avoids every existing name;
            // with "Dawn" present it becomes "Dawn-2".
            const QStringList existing = QDir(root).entryList(
                QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
            m_imageFolder = root + u'/' + uniqueName(m_name, existing);
        }
        for (auto it = m_bundle.layerImage.cbegin(); it != m_bundle.layerImage.cend(); ++it) {
            const QString staged = config::templateFilePath(stagedLayerFolder(), it.key());
            // Rewritten in place with the final absolute path, before the images are moved to that
            // folder by place().
            if (!rewriteImagePath(staged, stagedLayerFolder(), it.key(),
                                  m_imageFolder + u'/' + it.value())) {
                return Result<>::failure(
                    QStringLiteral("cannot rewrite the image path of the layer file \"%1\"")
                        .arg(it.key()));
            }
        }
        // template.xml is rewritten only when at least one layer gets a new name.
        const bool renamed = std::any_of(
            m_bundle.layers.begin(), m_bundle.layers.end(),
            [this](const QString& layer) { return m_layerNames.value(layer) != layer; });
        if (!renamed) {
            return {};
        }
        const QString path = m_stage.filePath(kTemplateEntry);
        config::CXMarkup xml;
        if (!xml.Load(path) || !xml.FindElem(kLayersRoot) || !xml.IntoElem()) {
            return Result<>::failure(QStringLiteral("cannot rewrite the staged template file"));
        }
        while (xml.FindElem(kLayerTag)) {
            // Every listed name, repeats included, is a held layer (readTemplateFile checked
            // this), so the map lookup always finds its stored name.
            xml.SetData(m_layerNames.value(xml.GetData()));
        }
        xml.OutOfElem();
        if (!xml.Save(path)) {
            return Result<>::failure(QStringLiteral("cannot rewrite the staged template file"));
        }
        return {};
    }

    // Images, layers, template file, then the catalogue: a failure at any
    // step takes back the steps before it.
    Result<> place()
    {
        Placement placement;
        const QString& folder = m_places.templateFolder;
        if (!m_imageFolder.isEmpty()) {
            const QString root = templateImageFolder(m_places.profileFolder);
            // The whole staged images folder is renamed to the new image folder in one move.
            if (!placement.makeFolder(root) ||
                !placement.move(stagedImageFolder(), m_imageFolder)) {
                return Result<>::failure(
                    QStringLiteral("cannot create the image folder %1").arg(m_imageFolder));
            }
        }
        for (const QString& layer : m_bundle.layers) {
            const QString target = config::templateFilePath(folder, m_layerNames.value(layer));
            // Each layer file goes in under its stored name; an existing file there stops the
            // import and rolls back.
            if (!placement.move(config::templateFilePath(stagedLayerFolder(), layer), target)) {
                return Result<>::failure(
                    QStringLiteral("cannot write the layer file %1").arg(target));
            }
        }
        const QString templatePath = config::templateFilePath(folder, m_name);
        if (!placement.move(m_stage.filePath(kTemplateEntry), templatePath)) {
            return Result<>::failure(
                QStringLiteral("cannot write the template file %1").arg(templatePath));
        }
        config::TemplateCatalogue catalogue(folder, m_places.configIni);
        catalogue.LoadTemplates();
        // The catalogue comes last; if it fails, the placement's destructor undoes the moves.
        if (Result<> added = catalogue.addPlacedTemplate(m_name); !added) {
            return added;
        }
        placement.keep();
        return {};
    }

    const ProfilePlaces& m_places;
    const ImportOptions& m_options;
    // Made inside the profile folder, so staged files move within the profile. Whatever is left in
    // it is removed with the Importer.
    QTemporaryDir m_stage{m_places.profileFolder + QStringLiteral("/.import-XXXXXX")};
    StagedBundle m_bundle;
    QString m_name;                       // the stored template name
    QHash<QString, QString> m_layerNames; // bundle layer -> stored layer
    QString m_imageFolder;                // empty when the template has no images
    ImportFailure m_failure = ImportFailure::None;
};

} // namespace

QString templateImageFolder(const QString& profileFolder)
{
    return config::templateImageFolder(profileFolder);
}

Result<> exportTemplate(const ProfilePlaces& places, const QString& templateName,
                        const QString& bundlePath, const BundleLimits& limits)
{
    return Exporter(places, limits).run(templateName, bundlePath);
}

Result<QString> importTemplate(const ProfilePlaces& places, const QString& bundlePath,
                               const ImportOptions& options, ImportFailure* failure)
{
    Importer importer(places, options);
    // The failure kind is read after run, whether or not it succeeded; a null pointer skips it.
    Result<QString> result = importer.run(bundlePath);
    if (failure != nullptr) {
        *failure = importer.failure();
    }
    return result;
}

} // namespace ikm::bundle
