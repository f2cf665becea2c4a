/*
 * Checks that a preview drawn with an edited layer handed over in memory equals the one drawn
 * after that layer is saved and read back from its file. The test writes a white page, a template
 * naming layers A and B, and layer files generated from the editor's starting values. It then
 * draws three times into an image target: with A replaced from memory, from the files as
 * generated, and after saving the edited layer as A.
 */
#include "DemoLayer.h"

#include "config/JobContext.h"
#include "config/LayerFiles.h"
#include "render/RasterWatermark.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ikm;

namespace {

// Keeps the painted image instead of writing a file; pictureRect fixes the area at 300 by 420,
// half the page in each direction.
class ImageTarget : public render::IPaintTarget
{
public:
    QRect pictureRect() const override { return {0, 0, 300, 420}; }
    void paintImage(const QImage& image, const QRect&) override { picture = image; }
    QImage picture;
};

// A preview may take the layer being edited from memory; it must then look
// exactly as it does once that copy has been saved and is read back.
TEST(LayerInMemory, DrawsAsTheSavedFileWould)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString page = dir.filePath(QStringLiteral("page.png"));
    QImage white(600, 840, QImage::Format_RGB32);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(page));
    QFile templ(dir.filePath(QStringLiteral("T.xml")));
    ASSERT_TRUE(templ.open(QIODevice::WriteOnly));
    templ.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Layers>\r\n<layer>A</layer>\r\n"
                "<layer>B</layer>\r\n</Layers>\r\n");
    templ.close();
    config::LayerSettings scratch = config::LayerSettings::editorStart();
    ASSERT_TRUE(config::GenerateLayerConfXML(dir.path(), QStringLiteral("A"), scratch).ok());
    ASSERT_TRUE(config::GenerateLayerConfXML(dir.path(), QStringLiteral("B"), scratch).ok());

    config::LayerSettings edited = everyEffectLayer();
    edited.Rotation = -20;
    edited.textContent = QStringLiteral("Draft");

    config::JobContext ctx;
    ctx.templateFolder = dir.path();
    ctx.templateName = QStringLiteral("T");
    ImageTarget fromMemory;
    ASSERT_EQ(render::DoWatermark(ctx, render::kPaintToTarget, page, QString(), &fromMemory,
                                  {QStringLiteral("A"), &edited}),
              0);
    ImageTarget fromOldFile;
    ASSERT_EQ(render::DoWatermark(ctx, render::kPaintToTarget, page, QString(), &fromOldFile), 0);

    ASSERT_TRUE(config::SaveLayerConfig(dir.path(), QStringLiteral("A"), edited).ok());
    ImageTarget fromSavedFile;
    ASSERT_EQ(render::DoWatermark(ctx, render::kPaintToTarget, page, QString(), &fromSavedFile), 0);

    EXPECT_EQ(fromMemory.picture, fromSavedFile.picture);
    // The edit must show in the picture, or the equality above would prove nothing.
    EXPECT_NE(fromMemory.picture, fromOldFile.picture);
}

} // namespace
