#pragma once

#include "support/Result.h"

#include <QString>
#include <QStringList>

namespace ikm::config {

// "<profile>/template-images": one folder per template holds copies of the
// images its layers use (an imported template's images, "NAME" or "NAME-2",
// ...); its layer files name them by absolute path.
QString templateImageFolder(const QString& profileFolder);

// The folders of `imageFolder` that belong to the template `templateName`
// alone: the one called `namedFolder` and those its layers' images lie in,
// less every folder an image of another template's layer (`otherNames`) lies
// in. Only real folders directly inside `imageFolder` whose names pass
// isSafeEntryName; a symbolic link is never one, nor is anything when
// `imageFolder` itself is a link. The layer files must still be readable.
QStringList ownTemplateImageFolders(const QString& templateFolder, const QString& imageFolder,
                                    const QString& templateName, const QString& namedFolder,
                                    const QStringList& otherNames);

// Deletes `folders` (paths from ownTemplateImageFolders); links inside them
// are removed, never followed.
void deleteTemplateImageFolders(const QStringList& folders);

// For the template just renamed from `oldName` to `newName` (its template
// file is already "<newName>.xml"): moves its own image folder (the only
// one its layers use, else the one called `oldName`) to
// "<imageFolder>/<newName>" ("<newName>-2", ... when taken) and points the
// image paths of its layers there. On a failure the folder and the layer
// files that were changed go back, so the layers keep finding their images.
Result<> moveTemplateImages(const QString& templateFolder, const QString& imageFolder,
                            const QString& oldName, const QString& newName,
                            const QStringList& otherNames);

} // namespace ikm::config
