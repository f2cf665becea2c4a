/*
 * Adds, renames and deletes the layers of a template, keeping the `Layers` list of the template
 * file in step with the layer files in the template folder, and checks the names of new layers.
 * Each change opens the template through TemplateDoc, which loads it, steps into `Layers`, moves
 * between `layer` entries and saves. Steps run in an order that never leaves the template listing
 * a missing layer file; when a template save fails after a file step, that file step is undone.
 * Editor saves pass a name check and then go to SaveLayerConfig.
 */
#include "config/LayerOperations.h"

#include "config/CXMarkup.h"
#include "config/LayerFiles.h"
#include "config/TemplateCatalogue.h"
#include "support/Langs.h"
#include "support/Log.h"
#include "support/Utilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace ikm::config {

namespace {

const QString kLayersTag = QStringLiteral("Layers");
const QString kLayerTag = QStringLiteral("layer");

// Longest file name most Linux file systems accept, in bytes.
constexpr qsizetype kMaxFileNameBytes = 255;

// Every user-facing message passes through this, with the English text as the lookup key.
QString tr(const char* text)
{
    return support::CLangs::IDS(QString::fromUtf8(text));
}

// Layer names are compared ignoring case everywhere, matching file systems that ignore case.
bool sameName(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// Besides the path separators, these are the characters Windows refuses in file names. Refusing
// them everywhere keeps template folders portable.
bool isForbiddenNameCharacter(QChar c)
{
    static const QString kForbidden = QStringLiteral("/\\:*?\"<>|");
    return kForbidden.contains(c) || c.category() == QChar::Other_Control;
}

// The file of the folder whose base name equals `name` ignoring case; empty
// when there is none. "Demo 1.xml" has the base name "Demo 1".
QString fileWithBaseName(const QString& folder, const QString& name)
{
    // AllEntries counts folders too, and hidden and system entries are included, so any entry with
    // the same base name blocks the name.
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                       QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        // The last dot splits, so "a.b.xml" has base "a.b". A leading dot (dot == 0) keeps the
        // whole name, so ".x" has base ".x".
        const qsizetype dot = entry.lastIndexOf(u'.');
        if (sameName(dot > 0 ? entry.left(dot) : entry, name)) {
            return entry;
        }
    }
    return {};
}

// A template file loaded for a change, stepped into `Layers`. Refuses a file
// that cannot be read, is damaged or lacks `Layers`: saving such a document
// would lose the layers it should have listed.
class TemplateDoc
{
public:
    // Only builds the path; nothing is read until open().
    TemplateDoc(const QString& templateFolder, const QString& templateName)
        : m_path(templateFilePath(templateFolder, templateName)), m_name(templateName)
    {
    }

    Result<> open()
    {
        CXMarkup check;
        // The name is tested before any file access. The loaded document must also be accepted by
        // a second CXMarkup through SetDoc, and the position is left inside `Layers`.
        if (!isSafeEntryName(m_name) || !m_xml.Load(m_path) || !check.SetDoc(m_xml.GetDoc()) ||
            !m_xml.FindElem(kLayersTag) || !m_xml.IntoElem()) {
            return Result<>::failure(
                tr("The template file %1 cannot be read or lists no layers.").arg(m_path));
        }
        return {};
    }

    // Rewinds first, so it can be called at any point. It leaves the position after the last
    // entry.
    QStringList names()
    {
        rewind();
        QStringList all;
        while (m_xml.FindElem(kLayerTag)) {
            all << m_xml.GetData();
        }
        return all;
    }

    // Moves to the first layer entry equal to `name` ignoring case.
    bool find(const QString& name)
    {
        // On success the position is the matching entry, which SetData and RemoveElem then act on.
        rewind();
        while (m_xml.FindElem(kLayerTag)) {
            if (sameName(m_xml.GetData(), name)) {
                return true;
            }
        }
        return false;
    }

    // After the last layer entry.
    void toEnd()
    {
        rewind();
        // Walking to the end puts the position after the last entry, so AddElem appends the new
        // layer last in drawing order.
        while (m_xml.FindElem(kLayerTag)) {
        }
    }

    CXMarkup& xml() { return m_xml; }

    Result<> save()
    {
        // Steps out of `Layers` before saving. A TemplateDoc is meant to be saved once, as each
        // operation does.
        m_xml.OutOfElem();
        if (!m_xml.Save(m_path)) {
            return Result<>::failure(tr("The template file %1 cannot be saved.").arg(m_path));
        }
        return {};
    }

private:
    void rewind()
    {
        // Leaving and re-entering `Layers` puts the position before its first child.
        m_xml.OutOfElem();
        m_xml.IntoElem();
    }

    QString m_path;
    QString m_name;
    CXMarkup m_xml;
};

Result<> notListed(const QString& layerName)
{
    return Result<>::failure(tr("The layer %1 is not listed in the template file.").arg(layerName));
}

} // namespace

Result<QString> checkNewLayerName(const QString& templateFolder, const QString& name)
{
    // The trimmed name is the one checked and returned, so callers must use the result, not their
    // input.
    const QString trimmed = support::StringTrim(name);
    if (trimmed.isEmpty()) {
        return Result<QString>::failure(tr("name is empty"));
    }
    if (trimmed == u"." || trimmed == u".." ||
        std::any_of(trimmed.begin(), trimmed.end(), isForbiddenNameCharacter)) {
        return Result<QString>::failure(
            tr("The name \"%1\" cannot be used for a layer: a name may not be \".\" or \"..\" and "
               "may not contain / \\ : * ? \" < > | or control characters.")
                .arg(trimmed));
    }
    // The limit is counted in UTF-8 bytes including ".xml". Example: a 252-byte name gives 256
    // bytes and is refused.
    if ((trimmed + QStringLiteral(".xml")).toUtf8().size() > kMaxFileNameBytes) {
        return Result<QString>::failure(tr("The layer name is too long."));
    }
    // The catalogue's own file counts even before it exists.
    const QString clash = sameName(trimmed, QStringLiteral("qthumb"))
                              ? QStringLiteral("qthumb.xml")
                              : fileWithBaseName(templateFolder, trimmed);
    if (!clash.isEmpty()) {
        return Result<QString>::failure(
            tr("The name \"%1\" is already used by the file %2 in the template folder (letter "
               "case does not count).")
                .arg(trimmed, clash));
    }
    return trimmed;
}

namespace {

// The new name, checked, once the template file is open for the change.
Result<QString> checkNameAndOpen(const QString& templateFolder, const QString& name,
                                 TemplateDoc& doc)
{
    // The name is checked before the template is loaded, so a bad name never touches the file.
    const Result<QString> checked = checkNewLayerName(templateFolder, name);
    if (!checked) {
        return checked;
    }
    if (Result<> opened = doc.open(); !opened) {
        return Result<QString>::failure(opened.reason());
    }
    return checked;
}

} // namespace

Result<QString> addTemplateLayer(const QString& templateFolder, const QString& templateName,
                                 const QString& layerName, LayerSettings& editorCopy)
{
    TemplateDoc doc(templateFolder, templateName);
    const Result<QString> checked = checkNameAndOpen(templateFolder, layerName, doc);
    if (!checked) {
        return checked;
    }
    const QString name = checked.value();

    // The layer file first, the template file last: the template never lists
    // a layer whose file is missing. The editor's copy changes only once the
    // file is there.
    LayerSettings written = editorCopy;
    if (Result<> generated = GenerateLayerConfXML(templateFolder, name, written); !generated) {
        return Result<QString>::failure(generated.reason());
    }
    const QString layerPath = templateFilePath(templateFolder, name);
    doc.toEnd();
    doc.xml().AddElem(kLayerTag, name);
    if (Result<> saved = doc.save(); !saved) {
        // Removes the new layer file, so a failed add leaves the folder as it was.
        QFile::remove(layerPath);
        return Result<QString>::failure(saved.reason());
    }
    editorCopy = written;
    support::LogToFile(support::kLogInfo, "layer added, %s", qUtf8Printable(name));
    return name;
}

Result<QString> renameTemplateLayer(const QString& templateFolder, const QString& templateName,
                                    const QString& oldName, const QString& newName)
{
    TemplateDoc doc(templateFolder, templateName);
    const Result<QString> checked = checkNameAndOpen(templateFolder, newName, doc);
    if (!checked) {
        return checked;
    }
    const QString name = checked.value();
    // The new name was already checked against every file in the folder ignoring case, so a rename
    // that only changes letter case is refused.
    if (!isSafeEntryName(oldName) || !doc.find(oldName)) {
        return Result<QString>::failure(notListed(oldName).reason());
    }

    const QString oldPath = templateFilePath(templateFolder, oldName);
    const QString newPath = templateFilePath(templateFolder, name);
    // QFile::rename never replaces an existing file.
    if (!QFile::rename(oldPath, newPath)) {
        return Result<QString>::failure(
            tr("The layer file %1 cannot be renamed to %2.").arg(oldPath, newPath));
    }
    // Renames the entry found by find, keeping its place in the drawing order.
    doc.xml().SetData(name);
    if (Result<> saved = doc.save(); !saved) {
        // Restores the old file name so that it matches the unchanged template.
        QFile::rename(newPath, oldPath);
        return Result<QString>::failure(saved.reason());
    }
    support::LogToFile(support::kLogInfo, "layer renamed, %s to %s", qUtf8Printable(oldName),
                       qUtf8Printable(name));
    return name;
}

Result<> deleteTemplateLayer(const QString& templateFolder, const QString& templateName,
                             const QString& layerName)
{
    TemplateDoc doc(templateFolder, templateName);
    if (Result<> opened = doc.open(); !opened) {
        return opened;
    }
    // Counts all entries, even one whose name does not match. A template with one layer refuses
    // any deletion.
    if (doc.names().size() <= 1) {
        return Result<>::failure(tr("The last layer of a template cannot be deleted."));
    }
    if (!isSafeEntryName(layerName) || !doc.find(layerName)) {
        return notListed(layerName);
    }
    doc.xml().RemoveElem();
    // The template file first: a layer file left behind is harmless, a
    // template listing a deleted file is not.
    if (Result<> saved = doc.save(); !saved) {
        return saved;
    }
    const QString layerPath = templateFilePath(templateFolder, layerName);
    // A failed remove is only logged when the file is still there; a file already missing is not
    // an error.
    if (!QFile::remove(layerPath) && QFileInfo::exists(layerPath)) {
        support::LogToFile(support::kLogError, "cannot delete the layer file %s",
                           qUtf8Printable(layerPath));
    }
    support::LogToFile(support::kLogInfo, "layer deleted, %s", qUtf8Printable(layerName));
    return {};
}

Result<> saveEditorLayer(const QString& templateFolder, const QString& layerName,
                         const LayerSettings& editorCopy)
{
    // The same test the layer functions apply. The failure here gives the editor a message it can
    // show.
    if (!isSafeEntryName(layerName)) {
        return Result<>::failure(tr("The layer file %1 cannot be saved.")
                                     .arg(templateFilePath(templateFolder, layerName)));
    }
    return SaveLayerConfig(templateFolder, layerName, editorCopy);
}

} // namespace ikm::config
