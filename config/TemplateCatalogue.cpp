/*
 * Manages the template catalogue qthumb.xml, each template's file listing its layers, and the
 * layer files, all kept in one template folder. TemplateCatalogue holds an in-memory list of
 * tagged names and a selected index, loaded from the catalogue and config.ini. Each change command
 * reopens the catalogue from disk through CatalogueDoc, checks names with checkNewTemplateName or
 * isSafeEntryName, writes or moves files, saves the catalogue, and only then updates the in-memory
 * list. When a step fails, files written for it are removed or renamed back. Entries that
 * isSafeEntryName rejects are never loaded, but their names still count as taken.
 */
#include "config/TemplateCatalogue.h"

#include "config/CXMarkup.h"
#include "config/LayerFiles.h"
#include "config/LayerSettings.h"
#include "config/Preferences.h"
#include "config/TemplateImages.h"
#include "support/IniFile.h"
#include "support/Langs.h"
#include "support/Log.h"
#include "support/Utilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

namespace ikm::config {

namespace {

const QString kRootTag = QStringLiteral("Templates");
const QString kEntryTag = QStringLiteral("template");
const QString kCatalogueBaseName = QStringLiteral("qthumb");
// The first layer of template "X" is "X_Layer 1", stored as "X_Layer 1.xml".
const QString kFirstLayerSuffix = QStringLiteral("_Layer 1");

// Longest file name most Linux file systems accept, in bytes.
constexpr qsizetype kMaxFileNameBytes = 255;

// Tags start at 1 and are shared by every catalogue in the process. fetch_add gives each new entry
// its own tag even when called from several threads.
std::atomic<std::uint32_t> g_nextTemplateTag{1};

// Every name clash in this file is decided without regard to letter case.
bool sameName(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

bool containsName(const QStringList& names, const QString& name)
{
    return std::any_of(names.begin(), names.end(),
                       [&name](const QString& n) { return sameName(n, name); });
}

// "Demo 1.xml" -> "Demo 1"; a leading dot does not start an extension.
QString fileBaseName(const QString& fileName)
{
    // "Demo 1.xml" has its last dot at 6 and gives "Demo 1"; "a.b.xml" gives "a.b"; ".hidden" has
    // its dot at 0 and stays whole.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.left(dot) : fileName;
}

bool hasForbiddenCharacter(const QString& name)
{
    static const QString kForbidden = QStringLiteral("/\\:*?\"<>|");
    return std::any_of(name.begin(), name.end(), [](QChar c) {
        // Other_Control covers characters such as tab and newline.
        return kForbidden.contains(c) || c.category() == QChar::Other_Control;
    });
}

// A new document holding `root` with one child `child` whose data is `data`.
Result<> saveListFile(const QString& path, const QString& root, const QString& child,
                      const QString& data)
{
    // Used both for a catalogue (Templates/template) and for a template file (Layers/layer).
    CXMarkup xml;
    xml.SetDoc(CXMarkup::declaration());
    xml.AddElem(root);
    xml.IntoElem();
    xml.AddElem(child, data);
    xml.OutOfElem();
    if (!xml.Save(path)) {
        return Result<>::failure(QStringLiteral("cannot write %1").arg(path));
    }
    return {};
}

Result<> writeDefaultLayer(const QString& templateFolder, const QString& layerName)
{
    // The editorStart values plus the default font are what a new layer file is written with.
    LayerSettings editorCopy = LayerSettings::editorStart();
    DefaultLogFont(editorCopy.Font);
    return GenerateLayerConfXML(templateFolder, layerName, editorCopy);
}

// Used where a failed step is only recorded and the caller carries on.
void logFailure(const Result<>& result)
{
    if (!result) {
        support::LogToFile(support::kLogError, "%s", qUtf8Printable(result.reason()));
    }
}

// The catalogue, loaded for a change and stepped into `Templates`. Refuses a
// catalogue that cannot be read, is not well formed or lacks `Templates`:
// saving such a document would lose the entries it should have held.
class CatalogueDoc
{
public:
    // The path is fixed here; nothing is read until open.
    explicit CatalogueDoc(const QString& templateFolder) : m_path(catalogueFilePath(templateFolder))
    {
    }

    Result<> open()
    {
        if (!m_xml.Load(m_path)) {
            return Result<>::failure(
                QStringLiteral("cannot read the template catalogue %1").arg(m_path));
        }
        // The loaded text is parsed again into a separate document, and a false from SetDoc
        // refuses the catalogue while m_xml keeps its own position.
        CXMarkup check;
        if (!check.SetDoc(m_xml.GetDoc())) {
            return Result<>::failure(
                QStringLiteral("the template catalogue %1 is damaged").arg(m_path));
        }
        if (!m_xml.FindElem(kRootTag) || !m_xml.IntoElem()) {
            return Result<>::failure(
                QStringLiteral("the template catalogue %1 has no template list").arg(m_path));
        }
        return {};
    }

    // Every entry's data, unsafe ones included (they still occupy the name).
    QStringList allNames()
    {
        // Rewinding first makes the list start at the first entry, wherever the last search
        // stopped.
        rewind();
        QStringList names;
        while (m_xml.FindElem(kEntryTag)) {
            names << m_xml.GetData();
        }
        return names;
    }

    // Moves to the first entry whose data is exactly `name`.
    bool findEntry(const QString& name)
    {
        rewind();
        while (m_xml.FindElem(kEntryTag)) {
            // This match is exact and case-sensitive, unlike the name checks.
            if (m_xml.GetData() == name) {
                return true;
            }
        }
        return false;
    }

    // Back before the first child of `Templates`.
    void rewind()
    {
        // Stepping out to Templates and back in puts the position before its first child.
        m_xml.OutOfElem();
        m_xml.IntoElem();
    }

    CXMarkup& xml() { return m_xml; }

    Result<> save()
    {
        // Expects the position inside Templates, as left by a successful open, and steps out
        // before saving.
        m_xml.OutOfElem();
        if (!m_xml.Save(m_path)) {
            return Result<>::failure(
                QStringLiteral("cannot write the template catalogue %1").arg(m_path));
        }
        return {};
    }

private:
    QString m_path;
    CXMarkup m_xml;
};

// This reason is not passed through CLangs::IDS, unlike the name-check messages.
Result<> refuseUnknown(const QString& name)
{
    return Result<>::failure(QStringLiteral("there is no template named \"%1\"").arg(name));
}

} // namespace

QString catalogueFilePath(const QString& templateFolder)
{
    return QStringLiteral("%1/qthumb.xml").arg(templateFolder);
}

QString templateFilePath(const QString& templateFolder, const QString& name)
{
    return QStringLiteral("%1/%2.xml").arg(templateFolder, name);
}

void CreateDefTemplatesConf(const QString& templateFolder)
{
    // Any existing path, even a plain file, makes this return, so an existing folder keeps its
    // content untouched.
    if (QFileInfo::exists(templateFolder)) {
        return;
    }
    support::CreateAllDirectories(templateFolder);
    // Whether the folder was created is judged by looking at it afterwards.
    if (!QFileInfo(templateFolder).isDir()) {
        support::LogToFile(support::kLogError, "cannot create the template folder %s",
                           qUtf8Printable(templateFolder));
        return;
    }
    const QString demo = QStringLiteral("Demo 1");
    const QString demoLayer = demo + kFirstLayerSuffix;
    // A failed write is only logged, and the later writes still run, so the demo template may be
    // left incomplete.
    logFailure(saveListFile(catalogueFilePath(templateFolder), kRootTag, kEntryTag, demo));
    logFailure(saveListFile(templateFilePath(templateFolder, demo), QStringLiteral("Layers"),
                            QStringLiteral("layer"), demoLayer));
    logFailure(writeDefaultLayer(templateFolder, demoLayer));
}

Result<QString> checkNewTemplateName(const QString& templateFolder, const QString& name,
                                     const QStringList& existingNames, bool firstLayer)
{
    const QString trimmed = support::StringTrim(name);
    if (trimmed.isEmpty()) {
        return Result<QString>::failure(support::CLangs::IDS(QStringLiteral("name is empty")));
    }
    if (trimmed == u"." || trimmed == u".." || hasForbiddenCharacter(trimmed)) {
        return Result<QString>::failure(
            support::CLangs::IDS(
                QStringLiteral("The name %1 cannot be used: names may not be . or .. nor contain "
                               "/ \\ : * ? \" < > | or control characters."))
                .arg(trimmed));
    }
    // The length check uses the longest file the name will produce. For a new template "Sales" it
    // counts "Sales_Layer 1.xml" in UTF-8 bytes, so a name that fits alone can still be refused; a
    // rename counts only "<name>.xml".
    const QString longestFile =
        trimmed + (firstLayer ? kFirstLayerSuffix : QString()) + QStringLiteral(".xml");
    if (longestFile.toUtf8().size() > kMaxFileNameBytes) {
        return Result<QString>::failure(
            support::CLangs::IDS(QStringLiteral("The template name is too long.")));
    }
    // existingNames is compared without regard to letter case.
    if (containsName(existingNames, trimmed)) {
        return Result<QString>::failure(
            support::CLangs::IDS(QStringLiteral("name already exists")));
    }

    // Template and layer files share the folder, and a user's folder may sit
    // on a file system that ignores letter case: a name must not reuse any
    // file's base name in any case.
    QStringList newFiles{trimmed};
    if (firstLayer) {
        newFiles << trimmed + kFirstLayerSuffix;
    }
    // The catalogue's base name is always taken, even when its file is absent.
    QStringList taken{kCatalogueBaseName};
    const QStringList entries =
        QDir(templateFolder)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        taken << fileBaseName(entry);
    }
    for (const QString& file : newFiles) {
        if (containsName(taken, file)) {
            return Result<QString>::failure(
                support::CLangs::IDS(
                    QStringLiteral("The name %1 is already used by a file in the template folder."))
                    .arg(file));
        }
    }
    return trimmed;
}

QString rememberedTemplateName(const QString& templateFolder, const QString& configIniPath)
{
    // A temporary catalogue whose selection is the config.ini index, clamped to the loaded list.
    TemplateCatalogue catalogue(templateFolder, configIniPath);
    catalogue.LoadTemplates();
    return catalogue.GetSelectedTempName();
}

TemplateCatalogue::TemplateCatalogue(QString templateFolder, QString configIniPath)
    : m_templateFolder(std::move(templateFolder)), m_configIniPath(std::move(configIniPath))
{
}

void TemplateCatalogue::AddNewTemplate(const QString& name)
{
    m_templates.push_back(TemplateInfo{g_nextTemplateTag.fetch_add(1), name});
}

void TemplateCatalogue::LoadTemplates()
{
    // Cleared first, so a catalogue that cannot be loaded leaves an empty list and no selection.
    m_templates.clear();
    m_selected = -1;
    CXMarkup xml;
    if (xml.Load(catalogueFilePath(m_templateFolder))) {
        if (xml.FindElem(kRootTag) && xml.IntoElem()) {
            while (xml.FindElem(kEntryTag)) {
                const QString name = xml.GetData();
                // Skipped names are absent from m_templates, so the selected index counts only
                // safe entries.
                if (isSafeEntryName(name)) {
                    AddNewTemplate(name);
                } else {
                    support::LogToFile(support::kLogError, "unusable template name skipped, %s",
                                       qUtf8Printable(name));
                }
            }
            xml.OutOfElem();
        }
        // The remembered index is read only when the catalogue loaded, then clamped: 7 with three
        // templates becomes 2, and -4 becomes 0.
        setSelectedIndex(
            support::IniFile(m_configIniPath).readInt(kIniSectionGeneral, kIniKeyTemplate, 0));
    }
    support::LogToFile(support::kLogInfo, "load templates end.");
}

QStringList TemplateCatalogue::GetTemplateNames() const
{
    QStringList names;
    for (const TemplateInfo& info : m_templates) {
        names << info.name;
    }
    return names;
}

void TemplateCatalogue::setSelectedIndex(int index)
{
    const int count = static_cast<int>(m_templates.size());
    // With no templates there is no selection (-1), whatever index is passed.
    m_selected = count == 0 ? -1 : std::clamp(index, 0, count - 1);
}

QString TemplateCatalogue::GetSelectedTempName() const
{
    // An out-of-range index gives an empty name, which renameSelected and removeSelected treat as
    // nothing selected.
    if (m_selected < 0 || m_selected >= static_cast<int>(m_templates.size())) {
        return QString();
    }
    return m_templates[static_cast<std::size_t>(m_selected)].name;
}

bool TemplateCatalogue::storeSelection() const
{
    return support::IniFile(m_configIniPath)
        .writeString(kIniSectionGeneral, kIniKeyTemplate, QString::number(GetSelectedTempIndex()));
}

Result<QString> TemplateCatalogue::addTemplate(const QString& name)
{
    CatalogueDoc catalogue(m_templateFolder);
    if (Result<> opened = catalogue.open(); !opened) {
        return Result<QString>::failure(opened.reason());
    }
    const Result<QString> checked = checkNewTemplateName(
        m_templateFolder, name, catalogue.allNames() + GetTemplateNames(), true);
    if (!checked) {
        return checked;
    }
    const QString newName = checked.value();
    const QString layerName = newName + kFirstLayerSuffix;
    const QString templatePath = templateFilePath(m_templateFolder, newName);
    const QString layerPath = templateFilePath(m_templateFolder, layerName);

    // Files first, catalogue last: the catalogue never lists a template whose
    // files are missing, and a failure takes back what was written.
    if (!saveListFile(templatePath, QStringLiteral("Layers"), QStringLiteral("layer"), layerName)) {
        return Result<QString>::failure(
            QStringLiteral("cannot write the template file %1").arg(templatePath));
    }
    if (Result<> layer = writeDefaultLayer(m_templateFolder, layerName); !layer) {
        // Removing the template file keeps a half-made template out of the folder.
        QFile::remove(templatePath);
        return Result<QString>::failure(layer.reason());
    }
    catalogue.rewind();
    catalogue.xml().AddElem(kEntryTag, newName);
    if (Result<> saved = catalogue.save(); !saved) {
        // Both new files go when the catalogue cannot be saved, so the folder looks as it did
        // before.
        QFile::remove(layerPath);
        QFile::remove(templatePath);
        return Result<QString>::failure(saved.reason());
    }
    // Memory is updated only after the catalogue was saved.
    AddNewTemplate(newName);
    return newName;
}

Result<> TemplateCatalogue::addPlacedTemplate(const QString& name)
{
    CatalogueDoc catalogue(m_templateFolder);
    if (Result<> opened = catalogue.open(); !opened) {
        return opened;
    }
    // Only the catalogue is checked here: the name must be safe and not yet listed in any letter
    // case. The template's files are not looked at.
    if (!isSafeEntryName(name) || containsName(catalogue.allNames(), name)) {
        return Result<>::failure(
            QStringLiteral("the catalogue cannot take the template \"%1\"").arg(name));
    }
    catalogue.rewind();
    catalogue.xml().AddElem(kEntryTag, name);
    if (Result<> saved = catalogue.save(); !saved) {
        return saved;
    }
    AddNewTemplate(name);
    return {};
}

Result<QString> TemplateCatalogue::renameTemplate(const QString& oldName, const QString& newName)
{
    // An unsafe name is reported as unknown before any file is touched.
    if (!isSafeEntryName(oldName)) {
        return Result<QString>::failure(refuseUnknown(oldName).reason());
    }
    CatalogueDoc catalogue(m_templateFolder);
    if (Result<> opened = catalogue.open(); !opened) {
        return Result<QString>::failure(opened.reason());
    }
    // The current name is among the existing ones, so keeping it is refused.
    const Result<QString> checked = checkNewTemplateName(
        m_templateFolder, newName, catalogue.allNames() + GetTemplateNames(), false);
    if (!checked) {
        return checked;
    }
    // findEntry leaves the position on the entry, which SetData below renames.
    if (!catalogue.findEntry(oldName)) {
        return Result<QString>::failure(refuseUnknown(oldName).reason());
    }
    const QString renamed = checked.value();
    const QString oldPath = templateFilePath(m_templateFolder, oldName);
    const QString newPath = templateFilePath(m_templateFolder, renamed);
    // Checking for the new file first keeps an existing file of that name from being replaced.
    if (QFileInfo::exists(newPath) || !QFile::rename(oldPath, newPath)) {
        return Result<QString>::failure(
            QStringLiteral("cannot rename the template file %1 to %2").arg(oldPath, newPath));
    }
    catalogue.xml().SetData(renamed);
    if (Result<> saved = catalogue.save(); !saved) {
        // The file is moved back when the catalogue cannot be saved, so name and entry stay
        // matched.
        QFile::rename(newPath, oldPath);
        return Result<QString>::failure(saved.reason());
    }
    // Only the first in-memory entry with exactly the old name is updated.
    const auto it = std::find_if(m_templates.begin(), m_templates.end(),
                                 [&oldName](const TemplateInfo& t) { return t.name == oldName; });
    if (it != m_templates.end()) {
        it->name = renamed;
    }
    // Images move only when an image folder is set. A failure is only logged, because the
    // catalogue is already saved under the new name.
    if (!m_imageFolder.isEmpty()) {
        QStringList others = catalogue.allNames();
        others.removeOne(renamed);
        if (Result<> moved =
                moveTemplateImages(m_templateFolder, m_imageFolder, oldName, renamed, others);
            !moved) {
            support::LogToFile(support::kLogError, "image folder kept under the old name: %s",
                               qUtf8Printable(moved.reason()));
        }
    }
    return renamed;
}

Result<> TemplateCatalogue::removeTemplate(const QString& name)
{
    if (!isSafeEntryName(name)) {
        return refuseUnknown(name);
    }
    CatalogueDoc catalogue(m_templateFolder);
    if (Result<> opened = catalogue.open(); !opened) {
        return opened;
    }
    if (!catalogue.findEntry(name)) {
        return refuseUnknown(name);
    }
    // The names are read after the removal, so remaining holds only the other entries.
    catalogue.xml().RemoveElem();
    const QStringList remaining = catalogue.allNames();
    if (Result<> saved = catalogue.save(); !saved) {
        return saved;
    }

    // A second entry of the same name still uses every file of the template.
    if (!remaining.contains(name)) {
        deleteTemplateFiles(name, remaining);
    }

    const auto it = std::find_if(m_templates.begin(), m_templates.end(),
                                 [&name](const TemplateInfo& t) { return t.name == name; });
    if (it != m_templates.end()) {
        const int removed = static_cast<int>(it - m_templates.begin());
        m_templates.erase(it);
        // Entries after the removed one shift down, so the selection follows its template: with 3
        // selected and 1 removed it becomes 2. When the removed entry was selected and last, the
        // clamp moves the selection to the new last entry, or to -1 when none are left.
        if (m_selected > removed) {
            --m_selected;
        }
        if (m_selected >= 0) {
            setSelectedIndex(m_selected);
        }
    }
    return {};
}

void TemplateCatalogue::deleteTemplateFiles(const QString& name, const QStringList& otherNames)
{
    // Files that other templates still need are kept: the catalogue, the
    // other templates' files and the layers those templates list.
    QStringList keep{kCatalogueBaseName, name};
    for (const QString& other : otherNames) {
        if (isSafeEntryName(other)) {
            // Only safe names are read for layers that must stay.
            keep << other << readTemplateLayerNames(m_templateFolder, other);
        }
    }
    // Found while the layer files that name the images are still there.
    const QStringList imageFolders =
        m_imageFolder.isEmpty()
            ? QStringList()
            : ownTemplateImageFolders(m_templateFolder, m_imageFolder, name, name, otherNames);
    bool listed = false;
    // When readTemplateLayerNames leaves listed false, no layer file is removed; the template file
    // itself is removed either way.
    const QStringList layers = readTemplateLayerNames(m_templateFolder, name, &listed);
    if (listed) {
        for (const QString& layer : layers) {
            if (containsName(keep, layer)) {
                support::LogToFile(support::kLogInfo, "layer file kept, still in use: %s",
                                   qUtf8Printable(layer));
                continue;
            }
            QFile::remove(templateFilePath(m_templateFolder, layer));
        }
    }
    QFile::remove(templateFilePath(m_templateFolder, name));
    deleteTemplateImageFolders(imageFolders);
}

Result<QString> TemplateCatalogue::renameSelected(const QString& newName)
{
    // Acts by name, so with two entries of the same name the rename applies to the first one in
    // the file.
    const QString current = GetSelectedTempName();
    if (current.isEmpty()) {
        return Result<QString>::failure(support::CLangs::IDS(
            QStringLiteral("Please select the template you want to rename first.")));
    }
    return renameTemplate(current, newName);
}

Result<> TemplateCatalogue::removeSelected()
{
    const QString current = GetSelectedTempName();
    if (current.isEmpty()) {
        return Result<>::failure(support::CLangs::IDS(
            QStringLiteral("Please select the template you want to delete first.")));
    }
    return removeTemplate(current);
}

} // namespace ikm::config
