#include "config/TemplateImages.h"

#include "TestFolderSnapshot.h"
#include "config/LayerFiles.h"
#include "config/Preferences.h"
#include "config/TemplateCatalogue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm::config;
using ikm::test::readBytes;
using ikm::test::snapshotFolder;
using ikm::test::writeBytes;

namespace {

// A profile with "templates" and "template-images"; templates are made with
// one layer each whose image lies where the test says.
class TemplateImagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        CreateDefTemplatesConf(templates());
        ASSERT_TRUE(QDir().mkpath(images()));
    }

    QString templates() const { return m_dir.filePath(QStringLiteral("templates")); }
    QString images() const { return templateImageFolder(m_dir.path()); }
    QString image(const QString& folder) const
    {
        return images() + u'/' + folder + QStringLiteral("/logo.png");
    }

    TemplateCatalogue catalogue() const
    {
        TemplateCatalogue catalogue(templates(), configIniPath(m_dir.path()));
        catalogue.setImageFolder(images());
        catalogue.LoadTemplates();
        return catalogue;
    }

    // The template `name` whose layer's image is `imagePath` (none when
    // empty); the folder holding the image is created with it.
    void addTemplate(const QString& name, const QString& imagePath)
    {
        TemplateCatalogue list = catalogue();
        ASSERT_TRUE(list.addTemplate(name));
        if (imagePath.isEmpty()) {
            return;
        }
        ASSERT_TRUE(QDir().mkpath(QFileInfo(imagePath).path()));
        ASSERT_TRUE(writeBytes(imagePath, "png"));
        setImage(name + QStringLiteral("_Layer 1"), imagePath);
    }

    void setImage(const QString& layer, const QString& imagePath)
    {
        LayerSettings settings = LayerSettings::editorStart();
        ASSERT_TRUE(readLayerConf(templates(), layer, settings));
        settings.ImagePathName = imagePath;
        ASSERT_TRUE(SaveLayerConfig(templates(), layer, settings));
    }

    QString imageOf(const QString& layer) const
    {
        LayerSettings settings;
        EXPECT_TRUE(readLayerConf(templates(), layer, settings));
        return settings.ImagePathName;
    }

    bool exists(const QString& folder) const { return QFileInfo::exists(images() + u'/' + folder); }

    QTemporaryDir m_dir;
};

TEST_F(TemplateImagesTest, RemovalDeletesOnlyTheFoldersNoOtherTemplateUses)
{
    // "Logo" was imported while a folder "Logo" was taken: its images are in
    // "Logo-2". "Logo" holds the images of "Brand", renamed from "Logo" by
    // an older version.
    addTemplate(QStringLiteral("Logo"), image(QStringLiteral("Logo-2")));
    addTemplate(QStringLiteral("Brand"), image(QStringLiteral("Logo")));
    // A folder another template uses and this one's layer names too.
    addTemplate(QStringLiteral("Shared"), image(QStringLiteral("Common")));
    setImage(QStringLiteral("Demo 1_Layer 1"), image(QStringLiteral("Common")));
    // A folder left behind by an earlier template of the same name.
    ASSERT_TRUE(QDir().mkpath(images() + QStringLiteral("/Demo 1")));

    TemplateCatalogue list = catalogue();
    ASSERT_TRUE(list.removeTemplate(QStringLiteral("Logo")));
    EXPECT_FALSE(exists(QStringLiteral("Logo-2")));
    EXPECT_TRUE(QFileInfo::exists(image(QStringLiteral("Logo")))) << "Brand's images stay";
    EXPECT_EQ(imageOf(QStringLiteral("Brand_Layer 1")), image(QStringLiteral("Logo")));

    ASSERT_TRUE(list.removeTemplate(QStringLiteral("Demo 1")));
    EXPECT_FALSE(exists(QStringLiteral("Demo 1")));
    EXPECT_TRUE(QFileInfo::exists(image(QStringLiteral("Common"))));

    ASSERT_TRUE(list.removeTemplate(QStringLiteral("Shared")));
    EXPECT_FALSE(exists(QStringLiteral("Common"))) << "no template uses it any more";
}

TEST_F(TemplateImagesTest, LinksAreRemovedNeverFollowed)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString kept = outside.filePath(QStringLiteral("kept.png"));
    ASSERT_TRUE(writeBytes(kept, "mine"));

    // A link inside the template's folder, and a folder of the template's
    // name that is itself a link out of the profile.
    addTemplate(QStringLiteral("Inner"), image(QStringLiteral("Inner")));
    ASSERT_TRUE(QFile::link(outside.path(), images() + QStringLiteral("/Inner/out")));
    ASSERT_TRUE(QFile::link(kept, images() + QStringLiteral("/Inner/kept.png")));
    addTemplate(QStringLiteral("Linked"), QString());
    ASSERT_TRUE(QFile::link(outside.path(), images() + QStringLiteral("/Linked")));

    TemplateCatalogue list = catalogue();
    ASSERT_TRUE(list.removeTemplate(QStringLiteral("Inner")));
    EXPECT_FALSE(exists(QStringLiteral("Inner")));
    ASSERT_TRUE(list.removeTemplate(QStringLiteral("Linked")));
    EXPECT_TRUE(QFileInfo(images() + QStringLiteral("/Linked")).isSymLink());
    EXPECT_EQ(readBytes(kept), "mine");
}

TEST_F(TemplateImagesTest, ImageRootThatIsALinkIsLeftAlone)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    ASSERT_TRUE(QDir().mkpath(outside.filePath(QStringLiteral("Demo 1"))));
    ASSERT_TRUE(QDir(images()).removeRecursively());
    ASSERT_TRUE(QFile::link(outside.path(), images()));

    TemplateCatalogue list = catalogue();
    ASSERT_TRUE(list.removeTemplate(QStringLiteral("Demo 1")));
    EXPECT_TRUE(QFileInfo(outside.filePath(QStringLiteral("Demo 1"))).isDir());
}

TEST_F(TemplateImagesTest, NothingIsDeletedWhenTheRemovalFails)
{
    addTemplate(QStringLiteral("Logo"), image(QStringLiteral("Logo")));
    const auto before = snapshotFolder(m_dir.path());

    TemplateCatalogue list = catalogue();
    EXPECT_FALSE(list.removeTemplate(QStringLiteral("logo"))) << "names match exactly";
    EXPECT_FALSE(list.removeTemplate(QStringLiteral("../template-images/Logo")));
    // A catalogue that cannot be read refuses the removal.
    const QString catalogueFile = catalogueFilePath(templates());
    const QByteArray saved = readBytes(catalogueFile);
    ASSERT_TRUE(writeBytes(catalogueFile, "<Templates><template>Logo"));
    EXPECT_FALSE(list.removeTemplate(QStringLiteral("Logo")));
    ASSERT_TRUE(writeBytes(catalogueFile, saved));
    EXPECT_EQ(snapshotFolder(m_dir.path()), before);
}

TEST_F(TemplateImagesTest, RenameMovesTheFolderAndRepointsTheLayers)
{
    addTemplate(QStringLiteral("Logo"), image(QStringLiteral("Logo")));
    // A second layer with an image elsewhere keeps its path.
    const QString elsewhere = m_dir.filePath(QStringLiteral("art.png"));
    ASSERT_TRUE(writeBytes(elsewhere, "png"));
    ASSERT_TRUE(writeBytes(templateFilePath(templates(), QStringLiteral("Logo")),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n"
                           "<layer>Logo_Layer 1</layer>\r\n<layer>Art</layer>\r\n</Layers>\r\n"));
    LayerSettings art = LayerSettings::editorStart();
    ASSERT_TRUE(GenerateLayerConfXML(templates(), QStringLiteral("Art"), art));
    setImage(QStringLiteral("Art"), elsewhere);
    // "Brand" is taken by a folder left behind.
    ASSERT_TRUE(QDir().mkpath(images() + QStringLiteral("/Brand")));

    TemplateCatalogue list = catalogue();
    ASSERT_TRUE(list.renameTemplate(QStringLiteral("Logo"), QStringLiteral("Brand")));
    EXPECT_FALSE(exists(QStringLiteral("Logo")));
    EXPECT_EQ(imageOf(QStringLiteral("Logo_Layer 1")), image(QStringLiteral("Brand-2")));
    EXPECT_EQ(readBytes(image(QStringLiteral("Brand-2"))), "png");
    EXPECT_EQ(imageOf(QStringLiteral("Art")), elsewhere);

    // Removing the renamed template takes its moved folder along.
    ASSERT_TRUE(list.removeTemplate(QStringLiteral("Brand")));
    EXPECT_FALSE(exists(QStringLiteral("Brand-2")));
}

TEST_F(TemplateImagesTest, RenameLeavesAFolderAnotherTemplateUses)
{
    addTemplate(QStringLiteral("Logo"), image(QStringLiteral("Logo")));
    setImage(QStringLiteral("Demo 1_Layer 1"), image(QStringLiteral("Logo")));

    TemplateCatalogue list = catalogue();
    ASSERT_TRUE(list.renameTemplate(QStringLiteral("Logo"), QStringLiteral("Brand")));
    EXPECT_TRUE(QFileInfo::exists(image(QStringLiteral("Logo"))));
    EXPECT_FALSE(exists(QStringLiteral("Brand")));
    EXPECT_EQ(imageOf(QStringLiteral("Logo_Layer 1")), image(QStringLiteral("Logo")));
}

} // namespace
