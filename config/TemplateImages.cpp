#include "config/TemplateImages.h"

#include "config/LayerFiles.h"
#include "config/LayerSettings.h"
#include "support/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <utility>
#include <vector>

namespace ikm::config {

namespace {

// The layer names of `templateName`; none for an unsafe name.
QStringList layersOf(const QString& templateFolder, const QString& templateName)
{
    return isSafeEntryName(templateName) ? readTemplateLayerNames(templateFolder, templateName)
                                         : QStringList();
}

// The folder of `imageFolder` that `imagePath` lies in ("Logo" for
// "<imageFolder>/Logo/a.png"); empty when it lies elsewhere.
QString imageFolderEntry(const QString& imageFolder, const QString& imagePath)
{
    if (imagePath.isEmpty()) {
        return {};
    }
    const QString root = QDir::cleanPath(imageFolder) + u'/';
    const QString path = QDir::cleanPath(imagePath);
    if (!path.startsWith(root)) {
        return {};
    }
    const QString rest = path.mid(root.size());
    const qsizetype slash = rest.indexOf(u'/');
    return slash > 0 ? rest.left(slash) : QString();
}

// The image folder entries the layers of `templateName` use.
QSet<QString> entriesUsedBy(const QString& templateFolder, const QString& imageFolder,
                            const QString& templateName)
{
    QSet<QString> used;
    for (const QString& layer : layersOf(templateFolder, templateName)) {
        LayerSettings settings;
        if (readLayerConf(templateFolder, layer, settings)) {
            const QString entry = imageFolderEntry(imageFolder, settings.ImagePathName);
            if (!entry.isEmpty()) {
                used.insert(entry);
            }
        }
    }
    return used;
}

// A real folder directly inside `imageFolder`, not reached through a link.
bool isPlainSubfolder(const QString& imageFolder, const QString& entry)
{
    if (!isSafeEntryName(entry)) {
        return false;
    }
    const QFileInfo info(imageFolder + u'/' + entry);
    return info.isDir() && !info.isSymLink();
}

bool isLinkOrMissing(const QString& imageFolder)
{
    const QFileInfo root(imageFolder);
    return imageFolder.isEmpty() || root.isSymLink() || !root.isDir();
}

QString freeFolderName(const QString& imageFolder, const QString& wanted)
{
    const QDir root(imageFolder);
    if (!QFileInfo(root.filePath(wanted)).exists() &&
        !QFileInfo(root.filePath(wanted)).isSymLink()) {
        return wanted;
    }
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1-%2").arg(wanted).arg(n);
        const QFileInfo info(root.filePath(candidate));
        if (!info.exists() && !info.isSymLink()) {
            return candidate;
        }
    }
}

// Points the image paths of `layers` that lie in `from` into `to`, adding
// each layer changed to `changed`. Stops at the first layer that cannot be
// written and returns its reason.
Result<> repointLayers(const QString& templateFolder, const QStringList& layers,
                       const QString& from, const QString& to, QStringList& changed)
{
    const QString prefix = QDir::cleanPath(from) + u'/';
    for (const QString& layer : layers) {
        LayerSettings settings = LayerSettings::editorStart();
        if (!readLayerConf(templateFolder, layer, settings)) {
            continue;
        }
        const QString path = QDir::cleanPath(settings.ImagePathName);
        if (!path.startsWith(prefix)) {
            continue;
        }
        settings.ImagePathName = to + u'/' + path.mid(prefix.size());
        if (Result<> saved = SaveLayerConfig(templateFolder, layer, settings); !saved) {
            return saved;
        }
        changed << layer;
    }
    return {};
}

} // namespace

QString templateImageFolder(const QString& profileFolder)
{
    return profileFolder + QStringLiteral("/template-images");
}

QStringList ownTemplateImageFolders(const QString& templateFolder, const QString& imageFolder,
                                    const QString& templateName, const QString& namedFolder,
                                    const QStringList& otherNames)
{
    if (isLinkOrMissing(imageFolder)) {
        return {};
    }
    QSet<QString> candidates = entriesUsedBy(templateFolder, imageFolder, templateName);
    candidates.insert(namedFolder);
    for (const QString& other : otherNames) {
        if (other != templateName) {
            candidates.subtract(entriesUsedBy(templateFolder, imageFolder, other));
        }
    }
    QStringList folders;
    for (const QString& entry : std::as_const(candidates)) {
        if (isPlainSubfolder(imageFolder, entry)) {
            folders << imageFolder + u'/' + entry;
        } else if (!entry.isEmpty() && QFileInfo(imageFolder + u'/' + entry).exists()) {
            support::LogToFile(support::kLogError,
                               "image folder left alone, not a plain folder: %s",
                               qUtf8Printable(entry));
        }
    }
    folders.sort();
    return folders;
}

void deleteTemplateImageFolders(const QStringList& folders)
{
    for (const QString& folder : folders) {
        // removeRecursively removes links themselves, never what they point at.
        if (!QDir(folder).removeRecursively()) {
            support::LogToFile(support::kLogError, "cannot delete the image folder %s",
                               qUtf8Printable(folder));
        }
    }
}

Result<> moveTemplateImages(const QString& templateFolder, const QString& imageFolder,
                            const QString& oldName, const QString& newName,
                            const QStringList& otherNames)
{
    const QStringList own =
        ownTemplateImageFolders(templateFolder, imageFolder, newName, oldName, otherNames);
    // The folder its layers use goes along; without one, a folder left under
    // the old name does.
    QStringList used;
    for (const QString& entry : entriesUsedBy(templateFolder, imageFolder, newName)) {
        if (own.contains(imageFolder + u'/' + entry)) {
            used << imageFolder + u'/' + entry;
        }
    }
    QString from;
    if (used.size() == 1) {
        from = used.first();
    } else if (used.isEmpty() && own.contains(imageFolder + u'/' + oldName)) {
        from = imageFolder + u'/' + oldName;
    } else {
        return {}; // nothing of its own, or several folders: left where they are
    }
    const QString to = imageFolder + u'/' + freeFolderName(imageFolder, newName);
    if (!QDir().rename(from, to)) {
        return Result<>::failure(
            QStringLiteral("cannot move the image folder %1 to %2").arg(from, to));
    }
    QStringList changed;
    const Result<> repointed =
        repointLayers(templateFolder, layersOf(templateFolder, newName), from, to, changed);
    if (!repointed) {
        // Back as it was: the changed layers point at the old folder again.
        QStringList restored;
        (void)repointLayers(templateFolder, changed, to, from, restored);
        QDir().rename(to, from);
    }
    return repointed;
}

} // namespace ikm::config
