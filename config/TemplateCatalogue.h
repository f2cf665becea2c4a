#pragma once

#include "support/Result.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

namespace ikm::config {

// One entry of the template catalogue. `tag` identifies the entry's list row;
// tags come from a program-wide counter starting at 1 and are never reused.
struct TemplateInfo
{
    std::uint32_t tag = 0;
    QString name;
};

// "<templateFolder>/qthumb.xml"
QString catalogueFilePath(const QString& templateFolder);
// "<templateFolder>/<name>.xml": a template file or a layer file.
QString templateFilePath(const QString& templateFolder, const QString& name);

// When the template folder does not exist: creates it with the catalogue
// listing "Demo 1", the template file "Demo 1.xml" listing the layer
// "Demo 1_Layer 1", and that layer file with the defaults. An existing
// folder is never touched, even when it lacks the catalogue.
void CreateDefTemplatesConf(const QString& templateFolder);

// Checks a name typed for a new or renamed template and returns it trimmed.
// Refused: empty names, "." and "..", names with / \ : * ? " < > | or control
// characters, names equal (ignoring case) to an entry of `existingNames`, and
// names whose files would clash (ignoring case) with a file already in the
// template folder. With `firstLayer`, the name of the new template's first
// layer ("<name>_Layer 1") must not clash either.
Result<QString> checkNewTemplateName(const QString& templateFolder, const QString& name,
                                     const QStringList& existingNames, bool firstLayer);

// For headless callers: the name of the remembered (clamped) selection of
// the catalogue, "" when the catalogue lists no usable template.
QString rememberedTemplateName(const QString& templateFolder, const QString& configIniPath);

// The template catalogue of one template folder: the in-memory entries in
// list order, the selected entry, and the add / rename / remove operations
// with all their file effects. Every change is saved at once (atomically);
// a refused operation leaves every file as it was.
//
// Names read from files (catalogue entries, a template file's layers) are
// used only when isSafeEntryName() holds; others are skipped with an error
// log line, so no file outside the template folder is ever read, written or
// deleted.
class TemplateCatalogue
{
public:
    // `configIniPath` holds the remembered selection ("General"/"template").
    TemplateCatalogue(QString templateFolder, QString configIniPath);

    const QString& templateFolder() const { return m_templateFolder; }
    // The profile's template image folder (templateImageFolder): removing a
    // template deletes the image folders that are its own, renaming one
    // moves its folder to the new name. Unset, image folders stay as they are.
    void setImageFolder(QString imageFolder) { m_imageFolder = std::move(imageFolder); }

    // Reads the catalogue into the entries (empty when it cannot be read)
    // and restores the remembered selection, clamped to the entries.
    void LoadTemplates();

    const std::vector<TemplateInfo>& templates() const { return m_templates; }
    QStringList GetTemplateNames() const;

    // The selected row; -1 when none (only when there are no entries or
    // after clearSelection).
    int selectedIndex() const { return m_selected; }
    // Selects `index` clamped to the entries (none when there are none).
    void setSelectedIndex(int index);
    void clearSelection() { m_selected = -1; }
    // Name of the selected entry; "" when none is selected.
    QString GetSelectedTempName() const;
    // The selected row, 0 when none: the value remembered at shutdown.
    int GetSelectedTempIndex() const { return m_selected < 0 ? 0 : m_selected; }
    // Writes GetSelectedTempIndex() to config.ini.
    bool storeSelection() const;

    // Creates the template `name` (trimmed): its template file, the first
    // layer file with the defaults, and the catalogue entry as the last one.
    // The selection does not change. Returns the stored name.
    Result<QString> addTemplate(const QString& name);
    // Adds the catalogue entry, as the last one, for a template whose files
    // the caller has already placed in the folder (an imported template); the
    // caller checked the name with checkNewTemplateName before placing them.
    // Refused, with the catalogue unchanged, when the catalogue cannot be
    // read or saved or already lists the name (ignoring case).
    Result<> addPlacedTemplate(const QString& name);
    // Renames the template `oldName` (exact match): moves its template file
    // and renames the first catalogue entry of that name. Layer files and the
    // layer names in the template file stay as they are, but for their image
    // paths when its image folder moves (see moveTemplateImages; a folder
    // that cannot move stays, logged, and the layers keep using it). Returns
    // the stored name.
    Result<QString> renameTemplate(const QString& oldName, const QString& newName);
    // Removes the first catalogue entry named `name` (exact match), the layer
    // files its template file lists, the template file itself and its own
    // image folders (ownTemplateImageFolders), once the catalogue is saved.
    // Layer files and image folders that another template still uses are
    // kept.
    Result<> removeTemplate(const QString& name);

    // The same for the selected entry; refused when none is selected.
    Result<QString> renameSelected(const QString& newName);
    Result<> removeSelected();

private:
    void AddNewTemplate(const QString& name);
    void deleteTemplateFiles(const QString& name, const QStringList& otherNames);

    QString m_templateFolder;
    QString m_configIniPath;
    QString m_imageFolder;
    std::vector<TemplateInfo> m_templates;
    int m_selected = -1;
};

} // namespace ikm::config
