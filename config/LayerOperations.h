#pragma once

#include "config/LayerSettings.h"
#include "support/Result.h"

#include <QString>

namespace ikm::config {

// Layer commands of the template editor, each with every file effect. A
// refused or failed command leaves the template file and the layer files as
// they were (what was already written is taken back), and the reason is a
// translated text fit for a message window.
//
// Layer files and template files share the template folder, so a layer name
// must not reuse the base name of any file there, in any letter case.

// Checks a name typed for a new or renamed layer and returns it trimmed.
// Refused: empty names, "." and "..", names with / \ : * ? " < > | or control
// characters, names too long for a file name, and names equal (ignoring
// case) to the base name of any file in the template folder.
Result<QString> checkNewLayerName(const QString& templateFolder, const QString& name);

// Writes a new layer file `layerName` with the defaults (GenerateLayerConfXML:
// `editorCopy` takes the defaults, its font stays) and appends the layer to
// the template file. Refused before anything is written when the name fails
// checkNewLayerName or the template file cannot be read or lists no layers.
Result<QString> addTemplateLayer(const QString& templateFolder, const QString& templateName,
                                 const QString& layerName, LayerSettings& editorCopy);

// Moves the layer file `oldName` to `newName` and renames the first layer
// entry of the template file that equals `oldName` ignoring letter case.
// When the file cannot be moved (a file of the new name exists, no right to
// write) or the template file cannot be saved, nothing is changed.
Result<QString> renameTemplateLayer(const QString& templateFolder, const QString& templateName,
                                    const QString& oldName, const QString& newName);

// Removes the first layer entry equal to `layerName` ignoring letter case
// from the template file, then deletes the layer file. Refused for the last
// layer of a template, and when the template file cannot be read or saved.
Result<> deleteTemplateLayer(const QString& templateFolder, const QString& templateName,
                             const QString& layerName);

// Saves the editor's copy into the existing layer file (SaveLayerConfig).
// Fails when the file or the folder cannot be written, so that the editor can
// tell the user instead of losing changes silently.
Result<> saveEditorLayer(const QString& templateFolder, const QString& layerName,
                         const LayerSettings& editorCopy);

} // namespace ikm::config
