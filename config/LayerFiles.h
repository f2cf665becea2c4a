#pragma once

#include "config/LayerSettings.h"
#include "support/Result.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace ikm::config {

// Layer and template files of the template folder. `layerName` is always the
// bare name: the file is "<templateFolder>/<layerName>.xml".

// Sets `editorCopy` to the defaults of a new layer (all but `Font`) and
// writes a complete new layer file with the default font. Fails when the
// file cannot be written.
[[nodiscard]] Result<> GenerateLayerConfXML(const QString& templateFolder,
                                            const QString& layerName, LayerSettings& editorCopy);
// Reads a layer file into the editor's copy (no reset; forward search).
void LoadLayerConf(const QString& templateFolder, const QString& layerName,
                   LayerSettings& editorCopy);
// LoadLayerConf for callers that must know whether anything was read: false
// for an unsafe name, a missing or unreadable file, or one without
// `WatermarkConf` (the copy is unchanged then).
[[nodiscard]] bool readLayerConf(const QString& templateFolder, const QString& layerName,
                                 LayerSettings& editorCopy);
// Reads a layer file into a renderer's copy: as LoadLayerConf, and an empty
// text becomes a single space.
void LoadLayerConf00(const QString& templateFolder, const QString& layerName,
                     LayerSettings& rendererCopy);
// Writes the editor's copy into the existing layer file. Fails, with the
// file unchanged, when it is missing, unreadable or cannot be written: the
// editor saves on every change and shows such a failure.
[[nodiscard]] Result<> SaveLayerConfig(const QString& templateFolder, const QString& layerName,
                                       const LayerSettings& editorCopy);

// Comma-joined decimal text of `count` bytes into `buffer` of `capacity`
// chars; stops rather than write beyond capacity - 4; always terminated.
// Returns the text length.
int Mem_ConvertToString(char* buffer, int capacity, const std::uint8_t* bytes, int count);
// Decodes such a text (auto-base numbers) into at most `maxCount` bytes;
// returns how many were stored. Bytes not supplied keep their values.
int Mem_ReadFromString(std::uint8_t* bytes, int maxCount, const char* text);

// The font text of a layer file for `font`.
QString fontToText(const LogFont& font);

// True when `name` names a file directly inside the template folder: not
// empty, no '/', '\\' or NUL, not "." or "..". The layer functions above do
// nothing at all (no read, no write) for a name that fails this test; the
// writing ones fail.
bool isSafeEntryName(const QString& name);

// Names of the `layer` elements of the template file "<folder>/<name>.xml",
// in drawing order. Unsafe names (see isSafeEntryName) are skipped with an
// error log line. `ok` (optional) is false when the file does not load or
// has no `Layers` element.
QStringList readTemplateLayerNames(const QString& templateFolder, const QString& templateName,
                                   bool* ok = nullptr);

} // namespace ikm::config
