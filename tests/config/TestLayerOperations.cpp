/*
 * Exercises the operations that add, rename and delete a layer of a template and that save the
 * editor's layer. Each operation works on a template file listing layer names and on one XML file
 * per layer in the same folder. Every test starts from the default templates plus template T.
 * Refusals and failures are checked with folder snapshots taken before and after, so a failed
 * operation must leave every file byte-identical.
 */
#include "config/LayerOperations.h"

#include "TestFolderSnapshot.h"
#include "config/LayerFiles.h"
#include "config/TemplateCatalogue.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm::config;
using ikm::test::readBytes;
using ikm::test::snapshotFolder;
using ikm::test::writeBytes;

namespace {

// Builds a template file byte for byte with CRLF line ends, so a rewritten template can be
// compared with exact expected bytes.
QByteArray templateBytes(std::initializer_list<const char*> layers)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n";
    for (const char* layer : layers) {
        text += QByteArray("<layer>") + layer + "</layer>\r\n";
    }
    return text + "</Layers>\r\n";
}

// The default templates, plus the template "T" with the layers "layer a"
// (file "Layer A.xml", the entry spelt in another case) and "Second".
class LayerOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The default templates and their layers are what make demo 1, Demo 1_layer 1 and QThumb
        // clash in NameRules.
        CreateDefTemplatesConf(folder());
        // T lists "layer a" while the file is written as Layer A, so operations must match entries
        // ignoring case.
        ASSERT_TRUE(writeBytes(file(QStringLiteral("T")), templateBytes({"layer a", "Second"})));
        LayerSettings scratch = LayerSettings::editorStart();
        ASSERT_TRUE(GenerateLayerConfXML(folder(), QStringLiteral("Layer A"), scratch).ok());
        ASSERT_TRUE(GenerateLayerConfXML(folder(), QStringLiteral("Second"), scratch).ok());
    }

    QString folder() const { return m_dir.filePath(QStringLiteral("templates")); }
    // Template and layer files share templateFilePath, so file() also locates a layer's XML, as
    // the rename and delete tests use it.
    QString file(const QString& name) const { return templateFilePath(folder(), name); }

    QTemporaryDir m_dir;
};

TEST_F(LayerOperationsTest, NameRules)
{
    struct Case
    {
        const char* typed;
        const char* accepted; // nullptr: refused
    } const cases[] = {
        {"  New layer  ", "New layer"},
        {"Layer A2", "Layer A2"},
        {"", nullptr},
        {"   ", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"a/b", nullptr},
        {"a\\b", nullptr},
        {"a:b", nullptr},
        {"tab\there", nullptr},
        {"LAYER A", nullptr},        // another layer's file, other case
        {"demo 1", nullptr},         // a template file
        {"Demo 1_layer 1", nullptr}, // another template's layer
        {"QThumb", nullptr},         // the catalogue
    };
    // Typed names are trimmed. Empty names, dot names, path or drive separators, control
    // characters, and any name already used by a file in the folder in any case are refused, each
    // with a reason.
    for (const Case& c : cases) {
        const auto result = checkNewLayerName(folder(), QString::fromUtf8(c.typed));
        if (c.accepted == nullptr) {
            EXPECT_FALSE(result.ok()) << c.typed;
            EXPECT_FALSE(result.reason().isEmpty()) << c.typed;
        } else {
            ASSERT_TRUE(result.ok()) << c.typed << ": " << qPrintable(result.reason());
            EXPECT_EQ(result.value(), QString::fromUtf8(c.accepted));
        }
    }
    // A 300-character name is refused.
    EXPECT_FALSE(checkNewLayerName(folder(), QString(300, u'x')).ok());
}

TEST_F(LayerOperationsTest, AddWritesTheLayerFileAndAppendsIt)
{
    LayerSettings editor = LayerSettings::editorStart();
    editor.Rotation = 77;
    editor.Font.setFaceName(QStringLiteral("DejaVu Sans"));
    const auto added =
        addTemplateLayer(folder(), QStringLiteral("T"), QStringLiteral(" Third "), editor);
    ASSERT_TRUE(added.ok()) << qPrintable(added.reason());
    EXPECT_EQ(added.value(), QStringLiteral("Third"));
    EXPECT_EQ(readBytes(file(QStringLiteral("T"))), templateBytes({"layer a", "Second", "Third"}));
    // On success the editor settings are reset to defaults, except that the face name chosen in
    // the editor is kept.
    EXPECT_EQ(editor.Rotation, 30);                                   // the defaults
    EXPECT_EQ(editor.Font.faceName(), QStringLiteral("DejaVu Sans")); // the font stays

    LayerSettings read = LayerSettings::editorStart();
    LoadLayerConf(folder(), QStringLiteral("Third"), read);
    // The written file holds the defaults, Tahoma included, not the editor's font.
    EXPECT_EQ(read.Font.faceName(), QStringLiteral("Tahoma")); // the file has the default font
    EXPECT_EQ(read.Rotation, 30);
}

TEST_F(LayerOperationsTest, RefusedOrFailedAddChangesNothing)
{
    const auto before = snapshotFolder(folder());
    LayerSettings editor = LayerSettings::editorStart();
    editor.Rotation = 77;
    // A clashing name, and a template file that cannot be read.
    EXPECT_FALSE(addTemplateLayer(folder(), QStringLiteral("T"), QStringLiteral("second"), editor));
    EXPECT_FALSE(
        addTemplateLayer(folder(), QStringLiteral("Missing"), QStringLiteral("New"), editor));
    ASSERT_TRUE(
        writeBytes(file(QStringLiteral("Broken")), "<?xml version=\"1.0\"?>\r\n<Other/>\r\n"));
    const auto withBroken = snapshotFolder(folder());
    EXPECT_FALSE(
        addTemplateLayer(folder(), QStringLiteral("Broken"), QStringLiteral("New"), editor));
    EXPECT_EQ(snapshotFolder(folder()), withBroken);
    QFile::remove(file(QStringLiteral("Broken")));
    EXPECT_EQ(snapshotFolder(folder()), before);
    // The editor is reset only by a successful add.
    EXPECT_EQ(editor.Rotation, 77);
}

TEST_F(LayerOperationsTest, RenameFindsTheEntryIgnoringCase)
{
    const QByteArray layerBytes = readBytes(file(QStringLiteral("Layer A")));
    // "Layer A" matches the entry "layer a"; the entry takes the new name and the file moves with
    // its bytes unchanged.
    const auto renamed = renameTemplateLayer(folder(), QStringLiteral("T"),
                                             QStringLiteral("Layer A"), QStringLiteral("Layer B"));
    ASSERT_TRUE(renamed.ok()) << qPrintable(renamed.reason());
    EXPECT_EQ(readBytes(file(QStringLiteral("T"))), templateBytes({"Layer B", "Second"}));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("Layer A"))));
    EXPECT_EQ(readBytes(file(QStringLiteral("Layer B"))), layerBytes);
}

TEST_F(LayerOperationsTest, RefusedOrFailedRenameChangesNothing)
{
    const auto before = snapshotFolder(folder());
    // A name taken by a file; a layer the template does not list; a layer
    // whose file cannot be moved because it is missing.
    EXPECT_FALSE(renameTemplateLayer(folder(), QStringLiteral("T"), QStringLiteral("Second"),
                                     QStringLiteral("DEMO 1")));
    EXPECT_FALSE(renameTemplateLayer(folder(), QStringLiteral("T"), QStringLiteral("Other"),
                                     QStringLiteral("New")));
    // With Second.xml removed, T still lists Second, so the move fails and the reason names the
    // missing file.
    ASSERT_TRUE(QFile::remove(file(QStringLiteral("Second"))));
    const auto withoutFile = snapshotFolder(folder());
    const auto failed = renameTemplateLayer(folder(), QStringLiteral("T"), QStringLiteral("Second"),
                                            QStringLiteral("New"));
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(failed.reason().contains(QStringLiteral("Second.xml")));
    EXPECT_EQ(snapshotFolder(folder()), withoutFile);
    // Confirms the snapshot sees the removal, so the equality check above is not trivially true.
    EXPECT_NE(before, withoutFile);
}

TEST_F(LayerOperationsTest, DeleteRemovesEntryAndFileButNeverTheLastLayer)
{
    // Deleting removes the template entry and the layer's file together.
    ASSERT_TRUE(deleteTemplateLayer(folder(), QStringLiteral("T"), QStringLiteral("Layer A")).ok());
    EXPECT_EQ(readBytes(file(QStringLiteral("T"))), templateBytes({"Second"}));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("Layer A"))));

    const auto before = snapshotFolder(folder());
    // Second is now T's only layer and must stay.
    EXPECT_FALSE(deleteTemplateLayer(folder(), QStringLiteral("T"), QStringLiteral("Second")).ok());
    EXPECT_FALSE(
        deleteTemplateLayer(folder(), QStringLiteral("Missing"), QStringLiteral("Second")).ok());
    EXPECT_EQ(snapshotFolder(folder()), before);
}

TEST_F(LayerOperationsTest, SavingIntoAMissingLayerFileFails)
{
    LayerSettings editor = LayerSettings::editorStart();
    LoadLayerConf(folder(), QStringLiteral("Second"), editor);
    editor.Rotation = -45;
    // Saving overwrites the existing layer file, which is read back to confirm the new rotation.
    ASSERT_TRUE(saveEditorLayer(folder(), QStringLiteral("Second"), editor).ok());
    LayerSettings read = LayerSettings::editorStart();
    LoadLayerConf(folder(), QStringLiteral("Second"), read);
    EXPECT_EQ(read.Rotation, -45);

    // A missing or empty layer name fails without creating a file.
    EXPECT_FALSE(saveEditorLayer(folder(), QStringLiteral("Gone"), editor).ok());
    EXPECT_FALSE(saveEditorLayer(folder(), QString(), editor).ok());
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("Gone"))));
}

} // namespace
