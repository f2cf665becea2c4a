/*
 * Tests TemplateCatalogue and the default-template helpers against a temporary profile whose
 * templates folder starts with the demo template. Helpers build the exact expected bytes of the
 * catalogue file qthumb.xml (a Templates list of names) and of template files (a Layers list of
 * layer names). A fresh layer file's bytes come from generating one in a second temporary folder.
 * The tests check that adding, renaming and removing templates change exactly the expected files,
 * and that refused names and unreadable catalogues change nothing. They also check that unsafe
 * catalogue entries are skipped and that a stored selection index is clamped to the loaded
 * entries.
 */
#include "config/TemplateCatalogue.h"

#include "TestFolderSnapshot.h"
#include "config/LayerFiles.h"
#include "config/Preferences.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm::config;
using ikm::test::readBytes;
using ikm::test::snapshotFolder;
using ikm::test::writeBytes;

namespace {

const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Builds the declaration, the opening root tag, one child element per item and the closing root,
// each ending in CRLF; listFile("Templates", "template", {"Demo 1"}) gives the declaration,
// "<Templates>\r\n<template>Demo 1</template>\r\n</Templates>\r\n". Items are inserted as given,
// without escaping.
QByteArray listFile(const char* root, const char* child, std::initializer_list<const char*> items)
{
    QByteArray text = kDecl + '<' + root + ">\r\n";
    for (const char* item : items) {
        text += QByteArray('<' + QByteArray(child) + '>') + item + "</" + child + ">\r\n";
    }
    return text + "</" + root + ">\r\n";
}

QByteArray catalogueBytes(std::initializer_list<const char*> names)
{
    return listFile("Templates", "template", names);
}

QByteArray templateBytes(std::initializer_list<const char*> layers)
{
    return listFile("Layers", "layer", layers);
}

// A profile with the default templates in "<tmp>/templates".
class CatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Creates the templates folder with qthumb.xml, Demo 1.xml and Demo 1_Layer 1.xml; the
        // second test shows it leaves an already existing folder alone.
        CreateDefTemplatesConf(folder());
    }

    QString folder() const { return m_dir.filePath(QStringLiteral("templates")); }
    // File names are the template or layer name plus ".xml", as the snapshot keys show, so
    // file("qthumb") is the catalogue's path.
    QString file(const QString& name) const { return templateFilePath(folder(), name); }
    // config.ini lies in the profile folder, the parent of "templates", and holds the remembered
    // selection index.
    QString ini() const { return configIniPath(m_dir.path()); }

    // Returns a catalogue that has already read qthumb.xml and config.ini; tests compare a live
    // catalogue with a freshly loaded one to check that memory and files agree.
    TemplateCatalogue loaded() const
    {
        TemplateCatalogue catalogue(folder(), ini());
        catalogue.LoadTemplates();
        return catalogue;
    }

    // The bytes a fresh layer file of that name holds.
    QByteArray defaultLayerBytes(const QString& layer) const
    {
        // Generated in a separate folder so making the reference file adds nothing to the folder
        // under test; the editor start settings with the default font give the bytes a new
        // template's layer is expected to hold.
        QTemporaryDir other;
        LayerSettings editor = LayerSettings::editorStart();
        DefaultLogFont(editor.Font);
        EXPECT_TRUE(GenerateLayerConfXML(other.path(), layer, editor));
        return readBytes(templateFilePath(other.path(), layer));
    }

    QTemporaryDir m_dir;
};

TEST_F(CatalogueTest, FirstStartCreatesExactlyTheDemoTemplate)
{
    const auto files = snapshotFolder(folder());
    // Exactly three files: the catalogue, the demo template file and its one layer file.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at(QStringLiteral("qthumb.xml")), catalogueBytes({"Demo 1"}));
    EXPECT_EQ(files.at(QStringLiteral("Demo 1.xml")), templateBytes({"Demo 1_Layer 1"}));
    EXPECT_EQ(files.at(QStringLiteral("Demo 1_Layer 1.xml")),
              defaultLayerBytes(QStringLiteral("Demo 1_Layer 1")));

    const TemplateCatalogue catalogue = loaded();
    EXPECT_EQ(catalogue.GetTemplateNames(), QStringList{QStringLiteral("Demo 1")});
    // Without config.ini the selection falls to the first entry.
    EXPECT_EQ(catalogue.GetSelectedTempName(), u"Demo 1");
}

TEST_F(CatalogueTest, ExistingFolderIsNotTouchedEvenWithoutCatalogue)
{
    // With the folder present but the catalogue gone, CreateDefTemplatesConf must not recreate
    // anything, and loading a missing catalogue yields no templates.
    ASSERT_TRUE(QFile::remove(file(QStringLiteral("qthumb"))));
    const auto before = snapshotFolder(folder());
    CreateDefTemplatesConf(folder());
    EXPECT_EQ(snapshotFolder(folder()), before);
    EXPECT_TRUE(loaded().templates().empty());
}

TEST_F(CatalogueTest, TagsAreUniqueAndNeverReused)
{
    TemplateCatalogue catalogue = loaded();
    ASSERT_TRUE(catalogue.addTemplate(QStringLiteral("Logo")));
    // After the add, entries 0 and 1 are Demo 1 and Logo with distinct tags; reloading hands out
    // new tags, and entry 0's new tag exceeding the old second tag shows tags keep counting up
    // across reloads instead of restarting.
    const std::uint32_t first = catalogue.templates()[0].tag;
    const std::uint32_t second = catalogue.templates()[1].tag;
    catalogue.LoadTemplates();
    EXPECT_NE(first, second);
    EXPECT_GT(catalogue.templates()[0].tag, second);
}

TEST_F(CatalogueTest, AddRenameRemoveWithTheirFileEffects)
{
    TemplateCatalogue catalogue = loaded();
    const auto fresh = snapshotFolder(folder());

    // Leading spaces and the trailing tab are trimmed; the returned value is the name actually
    // stored.
    const ikm::Result<QString> added = catalogue.addTemplate(QStringLiteral("  Logo\t"));
    ASSERT_TRUE(added) << qPrintable(added.reason());
    EXPECT_EQ(added.value(), u"Logo");
    EXPECT_EQ(readBytes(file(QStringLiteral("qthumb"))), catalogueBytes({"Demo 1", "Logo"}));
    // A new template gets one layer named "<name>_Layer 1" whose file matches a freshly generated
    // default layer.
    EXPECT_EQ(readBytes(file(QStringLiteral("Logo"))), templateBytes({"Logo_Layer 1"}));
    EXPECT_EQ(readBytes(file(QStringLiteral("Logo_Layer 1"))),
              defaultLayerBytes(QStringLiteral("Logo_Layer 1")));
    EXPECT_EQ(catalogue.GetTemplateNames(),
              (QStringList{QStringLiteral("Demo 1"), QStringLiteral("Logo")}));
    EXPECT_EQ(catalogue.selectedIndex(), 0) << "adding keeps the selection";

    // Kept to show that renaming leaves the layer file's name and bytes alone: only the template
    // file moves and the catalogue entry changes, so the layer keeps its "Logo_" prefix.
    const QByteArray layer = readBytes(file(QStringLiteral("Logo_Layer 1")));
    const ikm::Result<QString> renamed =
        catalogue.renameTemplate(QStringLiteral("Logo"), QStringLiteral("Brand"));
    ASSERT_TRUE(renamed) << qPrintable(renamed.reason());
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("Logo"))));
    EXPECT_EQ(readBytes(file(QStringLiteral("Brand"))), templateBytes({"Logo_Layer 1"}));
    EXPECT_EQ(readBytes(file(QStringLiteral("Logo_Layer 1"))), layer);
    EXPECT_EQ(readBytes(file(QStringLiteral("qthumb"))), catalogueBytes({"Demo 1", "Brand"}));
    // The in-memory names must match what a reload reads back from the rewritten catalogue.
    EXPECT_EQ(catalogue.GetTemplateNames(), loaded().GetTemplateNames());

    ASSERT_TRUE(catalogue.removeTemplate(QStringLiteral("Brand")));
    // Matching the snapshot taken before the add means the template file and its layer file are
    // deleted and the catalogue is restored byte for byte.
    EXPECT_EQ(snapshotFolder(folder()), fresh) << "exactly the template's files are gone";
    EXPECT_EQ(catalogue.GetTemplateNames(), QStringList{QStringLiteral("Demo 1")});
}

// One refused-name case: name labels the test instance, text is the candidate name as UTF-8.
struct RefusedName
{
    const char* name;
    const char* text;
};

class CatalogueNameTest : public CatalogueTest, public ::testing::WithParamInterface<RefusedName>
{
};

// Every refusal, for add and for rename, leaves every file as it was.
TEST_P(CatalogueNameTest, RefusedForAddAndRenameWithoutFileChanges)
{
    // A stray file whose name a template's files could clash with.
    ASSERT_TRUE(writeBytes(file(QStringLiteral("Stray_Layer 1")), "stray"));
    TemplateCatalogue catalogue = loaded();
    ASSERT_TRUE(catalogue.addTemplate(QStringLiteral("Logo")));
    const auto before = snapshotFolder(folder());
    const QString name = QString::fromUtf8(GetParam().text);

    // Each refusal must come with a reason text and leave the folder exactly as snapshotted.
    const ikm::Result<QString> added = catalogue.addTemplate(name);
    EXPECT_FALSE(added);
    EXPECT_FALSE(added.reason().isEmpty());
    EXPECT_EQ(snapshotFolder(folder()), before);

    // "Stray" is fine as a renamed template: renaming creates no layer file.
    if (name != u"Stray") {
        EXPECT_FALSE(catalogue.renameTemplate(QStringLiteral("Logo"), name));
        EXPECT_EQ(snapshotFolder(folder()), before);
    }
    // Refusals must also leave the in-memory list matching the files.
    EXPECT_EQ(catalogue.GetTemplateNames(), loaded().GetTemplateNames());
}

// Cases cover names empty or blank after trimming, dot names, path separators, characters not
// allowed in file names on some platforms, and control characters. They also cover a name equal to
// an existing template in any case, names whose file would overwrite an existing layer file or the
// catalogue in any case, a name whose new "Stray_Layer 1" would clash, and a 310-character name.
INSTANTIATE_TEST_SUITE_P(
    Names, CatalogueNameTest,
    ::testing::Values(
        RefusedName{"empty", ""}, RefusedName{"blank", " \t\r\n "}, RefusedName{"dot", "."},
        RefusedName{"dotdot", " .. "}, RefusedName{"slash", "a/b"},
        RefusedName{"parent", "../escape"}, RefusedName{"backslash", "a\\b"},
        RefusedName{"colon", "a:b"}, RefusedName{"star", "a*"}, RefusedName{"question", "a?"},
        RefusedName{"quote", "a\"b"}, RefusedName{"less", "a<b"}, RefusedName{"greater", "a>b"},
        RefusedName{"pipe", "a|b"}, RefusedName{"control", "a\tb"}, RefusedName{"nul", "a\x01"},
        RefusedName{"same_name", "Logo"}, RefusedName{"other_case", "LOGO"},
        RefusedName{"existing_layer_file", "Demo 1_Layer 1"},
        RefusedName{"layer_file_other_case", "demo 1_layer 1"},
        RefusedName{"catalogue_file", "QThumb"}, RefusedName{"new_layer_would_clash", "Stray"},
        RefusedName{"too_long", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                "xxxxxxxxxx"}),
    [](const ::testing::TestParamInfo<RefusedName>& info) { return std::string(info.param.name); });

struct BrokenCatalogue
{
    const char* name;
    // A null pointer deletes the catalogue and writes no replacement.
    const char* bytes; // nullptr: no catalogue file
};

class BrokenCatalogueTest : public CatalogueTest,
                            public ::testing::WithParamInterface<BrokenCatalogue>
{
};

TEST_P(BrokenCatalogueTest, ChangesAreRefusedAndNothingIsWritten)
{
    const QString path = file(QStringLiteral("qthumb"));
    ASSERT_TRUE(QFile::remove(path));
    if (GetParam().bytes) {
        ASSERT_TRUE(writeBytes(path, GetParam().bytes));
    }
    // The catalogue is not loaded first, so each change meets the missing, empty, wrongly rooted
    // or truncated file directly.
    TemplateCatalogue catalogue(folder(), ini());
    const auto before = snapshotFolder(folder());

    EXPECT_FALSE(catalogue.addTemplate(QStringLiteral("Logo")));
    EXPECT_FALSE(catalogue.renameTemplate(QStringLiteral("Demo 1"), QStringLiteral("Other")));
    const ikm::Result<> removed = catalogue.removeTemplate(QStringLiteral("Demo 1"));
    EXPECT_FALSE(removed);
    // The refusal reason must name the catalogue as the cause.
    EXPECT_TRUE(removed.reason().contains(QStringLiteral("catalogue")))
        << qPrintable(removed.reason());
    EXPECT_EQ(snapshotFolder(folder()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenCatalogueTest,
    ::testing::Values(BrokenCatalogue{"missing", nullptr}, BrokenCatalogue{"empty", ""},
                      BrokenCatalogue{"other_root", "<?xml version=\"1.0\"?>\r\n<Layers>\r\n"
                                                    "<template>Demo 1</template>\r\n</Layers>\r\n"},
                      BrokenCatalogue{"truncated", "<?xml version=\"1.0\"?>\r\n<Templates>\r\n"
                                                   "<template>Demo 1</template>\r\n<templ"}),
    [](const ::testing::TestParamInfo<BrokenCatalogue>& info) {
        return std::string(info.param.name);
    });

TEST_F(CatalogueTest, RenameIsRefusedWhenTheTemplateFileCannotBeMoved)
{
    TemplateCatalogue catalogue = loaded();
    // With the template file gone the move cannot happen; rename must then leave the catalogue
    // file and the in-memory list as they were.
    ASSERT_TRUE(QFile::remove(file(QStringLiteral("Demo 1"))));
    const auto before = snapshotFolder(folder());
    EXPECT_FALSE(catalogue.renameTemplate(QStringLiteral("Demo 1"), QStringLiteral("Brand")));
    EXPECT_EQ(snapshotFolder(folder()), before);
    EXPECT_EQ(catalogue.GetTemplateNames(), QStringList{QStringLiteral("Demo 1")});
}

TEST_F(CatalogueTest, UnknownTemplatesAreRefused)
{
    TemplateCatalogue catalogue = loaded();
    const auto before = snapshotFolder(folder());
    // Names match exactly: a case variant, an unknown name, a path reaching the same file through
    // "..", and a null string are each refused by both calls.
    for (const QString& name : {QStringLiteral("demo 1"), QStringLiteral("Nothing"),
                                QStringLiteral("../templates/Demo 1"), QString()}) {
        EXPECT_FALSE(catalogue.removeTemplate(name)) << qPrintable(name);
        EXPECT_FALSE(catalogue.renameTemplate(name, QStringLiteral("Brand"))) << qPrintable(name);
    }
    EXPECT_EQ(snapshotFolder(folder()), before);
}

// A shared template whose files name other files: nothing outside the
// template folder, nor any file another template needs, may be deleted.
TEST_F(CatalogueTest, RemovalDeletesOnlyTheTemplatesOwnFiles)
{
    const QString outside = m_dir.filePath(QStringLiteral("outside.xml"));
    ASSERT_TRUE(writeBytes(outside, "keep"));
    // The catalogue holds two entries that point outside the folder. Shared's layer list names an
    // outside file, an absolute path, the catalogue, another template, that template's layer, and
    // "..".
    ASSERT_TRUE(writeBytes(file(QStringLiteral("qthumb")),
                           catalogueBytes({"Demo 1", "Shared", "../outside", "/tmp/x"})));
    ASSERT_TRUE(writeBytes(file(QStringLiteral("Shared")),
                           templateBytes({"Own layer", "../outside", "/etc/passwd", "qthumb",
                                          "Demo 1", "Demo 1_Layer 1", ".."})));
    ASSERT_TRUE(writeBytes(file(QStringLiteral("Own layer")), "own"));

    TemplateCatalogue catalogue = loaded();
    EXPECT_EQ(catalogue.GetTemplateNames(),
              (QStringList{QStringLiteral("Demo 1"), QStringLiteral("Shared")}))
        << "unsafe catalogue entries are skipped";
    // Entries skipped at load cannot be removed by name either.
    EXPECT_FALSE(catalogue.removeTemplate(QStringLiteral("../outside")));

    auto expected = snapshotFolder(folder());
    expected.erase(QStringLiteral("Shared.xml"));
    expected.erase(QStringLiteral("Own layer.xml"));
    // Only Shared.xml and Own layer.xml are deleted; the rewritten catalogue drops Shared's line
    // but keeps the skipped entries as written, and outside.xml is untouched.
    ASSERT_TRUE(catalogue.removeTemplate(QStringLiteral("Shared")));
    expected[QStringLiteral("qthumb.xml")] = catalogueBytes({"Demo 1", "../outside", "/tmp/x"});
    EXPECT_EQ(snapshotFolder(folder()), expected);
    EXPECT_EQ(readBytes(outside), "keep");
}

TEST_F(CatalogueTest, RemovalWithUnreadableTemplateFileStillRemovesEntryAndFile)
{
    // The template file cannot be parsed, so its layers cannot be listed; removal still deletes
    // the file and the entry, and Demo 1_Layer 1 stays because nothing readable names it.
    ASSERT_TRUE(writeBytes(file(QStringLiteral("Demo 1")), "not xml at all"));
    TemplateCatalogue catalogue = loaded();
    ASSERT_TRUE(catalogue.removeTemplate(QStringLiteral("Demo 1")));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("Demo 1"))));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("Demo 1_Layer 1"))));
    EXPECT_TRUE(catalogue.templates().empty());
    EXPECT_EQ(catalogue.GetSelectedTempName(), QString());
    EXPECT_TRUE(loaded().templates().empty());
    EXPECT_TRUE(catalogue.addTemplate(QStringLiteral("Next"))) << "the empty catalogue is usable";
}

// stored is the text after "template=" in config.ini, templates the number of entries T0 to Tn-1,
// and expected the selectedIndex, with -1 meaning none.
struct SelectionCase
{
    const char* name;
    const char* stored; // nullptr: no config.ini
    int templates;
    int expected;
};

class CatalogueSelectionTest : public CatalogueTest,
                               public ::testing::WithParamInterface<SelectionCase>
{
};

TEST_P(CatalogueSelectionTest, RememberedIndexIsClampedToTheEntries)
{
    const SelectionCase& c = GetParam();
    QByteArray catalogue = kDecl + "<Templates>\r\n";
    for (int i = 0; i < c.templates; ++i) {
        catalogue += "<template>T" + QByteArray::number(i) + "</template>\r\n";
    }
    ASSERT_TRUE(writeBytes(file(QStringLiteral("qthumb")), catalogue + "</Templates>\r\n"));
    if (c.stored) {
        ASSERT_TRUE(writeBytes(ini(), QByteArray("[General]\ntemplate=") + c.stored + "\n"));
    }
    const TemplateCatalogue loadedCatalogue = loaded();
    EXPECT_EQ(loadedCatalogue.selectedIndex(), c.expected);
    EXPECT_EQ(loadedCatalogue.GetSelectedTempName(),
              c.expected < 0 ? QString() : QStringLiteral("T%1").arg(c.expected));
    // GetSelectedTempIndex reports 0 where selectedIndex is -1.
    EXPECT_EQ(loadedCatalogue.GetSelectedTempIndex(), std::max(c.expected, 0));
    // rememberedTemplateName reads the same two files without a loaded catalogue and must agree
    // with it.
    EXPECT_EQ(rememberedTemplateName(folder(), ini()), loadedCatalogue.GetSelectedTempName());
}

// Traces: "3" with two entries clamps to the last index 1; "-4" and "x" fall back to 0; with no
// entries any stored value gives -1.
INSTANTIATE_TEST_SUITE_P(Cases, CatalogueSelectionTest,
                         ::testing::Values(SelectionCase{"no_ini", nullptr, 3, 0},
                                           SelectionCase{"stored", "2", 3, 2},
                                           SelectionCase{"beyond_the_end", "3", 2, 1},
                                           SelectionCase{"negative", "-4", 2, 0},
                                           SelectionCase{"not_a_number", "x", 2, 0},
                                           SelectionCase{"no_templates", "1", 0, -1}),
                         [](const ::testing::TestParamInfo<SelectionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CatalogueTest, SelectionFollowsRemovalAndIsStored)
{
    TemplateCatalogue catalogue = loaded();
    ASSERT_TRUE(catalogue.addTemplate(QStringLiteral("A")));
    ASSERT_TRUE(catalogue.addTemplate(QStringLiteral("B")));
    // Index 2 is B in Demo 1, A, B; removing A shifts B to index 1 and the selection moves with
    // it. Removing B then leaves Demo 1 at index 0, which storeSelection writes to config.ini.
    catalogue.setSelectedIndex(2);
    ASSERT_TRUE(catalogue.removeTemplate(QStringLiteral("A")));
    EXPECT_EQ(catalogue.GetSelectedTempName(), u"B") << "the selected entry stays selected";
    ASSERT_TRUE(catalogue.removeSelected());
    EXPECT_EQ(catalogue.GetSelectedTempName(), u"Demo 1");

    ASSERT_TRUE(catalogue.storeSelection());
    EXPECT_EQ(readSelectedTemplateIndex(m_dir.path()), 0);

    // With no selection the selected-entry operations fail and delete nothing.
    catalogue.clearSelection();
    EXPECT_FALSE(catalogue.renameSelected(QStringLiteral("X")));
    EXPECT_FALSE(catalogue.removeSelected());
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("Demo 1"))));
}

} // namespace
