/*
 * Tests the template and layer editing commands of the command-line program: --set with KEY=VALUE
 * pairs, --show-template as text and JSON, adding, renaming and removing layers and templates, and
 * a watermark run driven only by values set on the command line. Each test starts from a fresh
 * profile in the fixture's temporary home, created by a --list-templates run in SetUp and passed
 * with --profile on every run. Refusals are checked by exit code 2, a message on standard error
 * and an unchanged layer file or snapshot of the templates folder. The rendering test turns the
 * output into a PNG with pdftoppm and finds coloured pixels with areaOf.
 */
#include "cli/CliProcess.h"
#include "config/TestFolderSnapshot.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using ikm::test::CliRun;
using ikm::test::readBytes;
using ikm::test::snapshotFolder;

namespace {

// The template every fresh profile starts with, and its only layer, whose file is "Demo 1_Layer
// 1.xml" in the templates folder.
const QString kDemo = QStringLiteral("Demo 1");
const QString kDemoLayer = QStringLiteral("Demo 1_Layer 1");

class CliLayersTest : public ikm::test::CliProcessTest
{
protected:
    // The first run creates the profile, so each test can read and snapshot its templates folder
    // straight away.
    void SetUp() override
    {
        CliProcessTest::SetUp();
        // A fresh profile holds the template "Demo 1" with one layer.
        ASSERT_EQ(inProfile({QStringLiteral("--list-templates")}).exitCode, 0);
    }

    QString templates() const { return profile() + QStringLiteral("/templates"); }
    // A file in the fixture's home, which is also the working folder of every run, so a relative
    // name given to the program resolves to this path.
    QString path(const QString& name) const { return m_home.filePath(name); }

    // Builds "--set TEMPLATE LAYER KEY=VALUE ..."; all values of one call go to the program in a
    // single run.
    CliRun set(const QString& templateName, const QString& layer, const QStringList& values) const
    {
        return inProfile(QStringList{QStringLiteral("--set"), templateName, layer} + values);
    }

    // The values of one layer as --show-template --json gives them.
    QJsonObject shownValues(const QString& templateName, const QString& layer) const
    {
        // Parses standard output as a JSON object whose "layers" array holds entries with "name"
        // and "values" and returns the values of the first entry with that name.
        const CliRun r =
            inProfile({QStringLiteral("--show-template"), templateName, QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
        const QJsonArray layers = QJsonDocument::fromJson(r.out.toUtf8())
                                      .object()
                                      .value(QStringLiteral("layers"))
                                      .toArray();
        for (const QJsonValue& entry : layers) {
            if (entry.toObject().value(QStringLiteral("name")).toString() == layer) {
                return entry.toObject().value(QStringLiteral("values")).toObject();
            }
        }
        // A missing layer or unparsable output records a non-fatal failure and returns an empty
        // object, so the caller's own checks fail instead of the test stopping.
        ADD_FAILURE() << "no layer " << qPrintable(layer) << " in " << qPrintable(r.out);
        return {};
    }

    // A 120-pixel square of one colour in the home; ASSERT_TRUE here ends only this helper, not
    // the calling test.
    void writeImage(const QString& name, const QColor& colour) const
    {
        QImage image(120, 120, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(path(name)));
    }

    // Returns the program's exit code, or -1 when it failed to start, ran past 60 s or crashed, so
    // a comparison with 0 fails in every such case.
    static int tool(const QString& program, const QStringList& arguments)
    {
        QProcess p;
        p.start(program, arguments);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode()
                                                                                  : -1;
    }
};

// One row of the table: a null refusal means the values must be accepted and check is run on the
// shown values; otherwise refusal is a piece of text standard error must contain.
struct SetCase
{
    const char* name;
    QStringList values;
    // Refused when set: the text standard error must hold.
    const char* refusal = nullptr;
    // For accepted values: checks the shown values of the layer.
    std::function<void(const QJsonObject&)> check = {};
};

// A missing key yields an empty string through toString, so a wrong key shows up as a mismatch,
// not a crash.
QString text(const QJsonObject& values, const char* key)
{
    return values.value(QLatin1StringView(key)).toString();
}

// The rows run in order on the same layer, so accepted rows build on one another and each refusal
// is measured against the state just before it.
TEST_F(CliLayersTest, SetTakesValidValuesOfEveryKindAndRefusalsChangeNoByte)
{
    writeImage(QStringLiteral("logo.png"), Qt::red);
    const SetCase cases[] = {
        {"text",
         {QStringLiteral("textContent=Draft <1> & \"co\"")},
         nullptr,
         [](const QJsonObject& v) { EXPECT_EQ(text(v, "textContent"), u"Draft <1> & \"co\""); }},
        {"integers",
         {QStringLiteral("Rotation=-45"), QStringLiteral("OffsetH=-20"),
          QStringLiteral("Transparency=128"), QStringLiteral("EdgeLineThickness=3")},
         nullptr,
         [](const QJsonObject& v) {
             // -45 lies inside the -360 to 360 range that the out_of_range row exceeds with 400;
             // negative offsets are accepted too.
             EXPECT_EQ(v.value(QStringLiteral("Rotation")).toInt(), -45);
             EXPECT_EQ(v.value(QStringLiteral("OffsetH")).toInt(), -20);
             EXPECT_EQ(v.value(QStringLiteral("Transparency")).toInt(), 128);
             EXPECT_EQ(v.value(QStringLiteral("EdgeLineThickness")).toInt(), 3);
         }},
        {"switches_and_choices",
         {QStringLiteral("BDrawEdge=yes"), QStringLiteral("BFillText=off"),
          QStringLiteral("TDTextPos=down-left"), QStringLiteral("coverImgMethod=filled")},
         nullptr,
         [](const QJsonObject& v) {
             // "yes" reads as true and "off" as false, and the choices come back spelled as given.
             EXPECT_TRUE(v.value(QStringLiteral("BDrawEdge")).toBool());
             EXPECT_FALSE(v.value(QStringLiteral("BFillText")).toBool());
             EXPECT_EQ(text(v, "TDTextPos"), u"down-left");
             EXPECT_EQ(text(v, "coverImgMethod"), u"filled");
         }},
        {"colours_and_anchors",
         {QStringLiteral("TextColor=#00ff80"), QStringLiteral("Location=Bottom Right"),
          QStringLiteral("ImageLocation=top-left")},
         nullptr,
         [](const QJsonObject& v) {
             // The colour is stored and shown in upper case whatever case was typed.
             EXPECT_EQ(text(v, "TextColor"), u"#00FF80");
             // "Bottom Right" is taken ignoring case and space and shown as "bottom-right".
             EXPECT_EQ(text(v, "Location"), u"bottom-right");
             EXPECT_EQ(text(v, "ImageLocation"), u"top-left");
         }},
        {"font",
         {QStringLiteral("font=DejaVu Sans,36,bold,italic")},
         nullptr,
         [](const QJsonObject& v) {
             const QJsonObject font = v.value(QStringLiteral("Font")).toObject();
             EXPECT_EQ(text(font, "family"), u"DejaVu Sans");
             EXPECT_EQ(font.value(QStringLiteral("size")).toInt(), 36);
             // "bold" is stored as weight 700 and "italic" as a separate flag.
             EXPECT_EQ(font.value(QStringLiteral("weight")).toInt(), 700);
             EXPECT_TRUE(font.value(QStringLiteral("italic")).toBool());
         }},
        {"image_relative_to_the_working_folder",
         {QStringLiteral("ImagePathName=logo.png"), QStringLiteral("ImgSizePercent=50")},
         nullptr,
         [this](const QJsonObject& v) {
             // A relative image name is resolved against the working folder, the home, and shown
             // as that absolute path.
             EXPECT_EQ(text(v, "ImagePathName"), path(QStringLiteral("logo.png")));
             EXPECT_EQ(v.value(QStringLiteral("ImgSizePercent")).toInt(), 50);
         }},
        {"unknown_key", {QStringLiteral("Colour=#fff")}, "Colour: unknown key"},
        {"out_of_range",
         {QStringLiteral("Rotation=400")},
         "Rotation: expected an integer from -360 to 360, not \"400\""},
        {"not_a_number",
         {QStringLiteral("ImageTransparency=half")},
         "ImageTransparency: expected an integer from 0 to 100"},
        {"bad_colour", {QStringLiteral("TextColor=green")}, "TextColor: expected a colour #RRGGBB"},
        {"unknown_anchor",
         {QStringLiteral("Location=middle")},
         "Location: expected one of top-left, top-center"},
        {"font_not_available",
         {QStringLiteral("font=Nosuchface Pro,12")},
         "Font: the font \"Nosuchface Pro\" is not available"},
        {"font_without_size", {QStringLiteral("font=DejaVu Sans")}, "FAMILY,SIZE[,bold][,italic]"},
        {"unreadable_image",
         {QStringLiteral("ImagePathName=missing.png")},
         "ImagePathName: cannot read an image"},
        {"not_an_assignment", {QStringLiteral("Rotation")}, "\"Rotation\" is not KEY=VALUE"},
        {"not_settable", {QStringLiteral("BAutoFontSize=1")}, "BAutoFontSize: cannot be set"},
        // One refused value keeps the good ones out too.
        {"one_bad_of_three",
         {QStringLiteral("Rotation=10"), QStringLiteral("TextColor=#zzzzzz"),
          QStringLiteral("textContent=changed")},
         "TextColor: expected"},
    };
    // The layer file's bytes are compared, not its parsed values, so a refused run must not
    // rewrite it even with equal content.
    const QString layerFile = templates() + u'/' + kDemoLayer + QStringLiteral(".xml");
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both snapshots are taken afresh for every row, since accepted rows change the file.
        const QByteArray before = readBytes(layerFile);
        const auto folderBefore = snapshotFolder(templates());
        const CliRun r = set(kDemo, kDemoLayer, c.values);
        if (c.refusal == nullptr) {
            EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
            // A successful --set prints nothing on standard output.
            EXPECT_EQ(r.out, QString());
            c.check(shownValues(kDemo, kDemoLayer));
            continue;
        }
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.refusal))) << qPrintable(r.err);
        // Every refusal ends its error output with the same closing line.
        EXPECT_TRUE(r.err.endsWith(QStringLiteral("inkmark-cli: nothing was changed\n")))
            << qPrintable(r.err);
        EXPECT_EQ(readBytes(layerFile), before) << "the layer file is byte for byte the same";
        // The whole templates folder is compared as well: no file added, removed or changed by a
        // refused run.
        EXPECT_EQ(snapshotFolder(templates()), folderBefore);
    }
}

TEST_F(CliLayersTest, SetRefusesUnknownTemplatesLayersAndUsage)
{
    const auto before = snapshotFolder(templates());
    // Covers unknown template and layer, a path-like layer name that must match no layer, missing
    // arguments, a watermark-run option mixed with --set, and --show-template without or with an
    // unknown name.
    const std::pair<QStringList, const char*> cases[] = {
        {{QStringLiteral("--set"), QStringLiteral("Nope"), kDemoLayer,
          QStringLiteral("Rotation=1")},
         "unknown template \"Nope\""},
        {{QStringLiteral("--set"), kDemo, QStringLiteral("Nope"), QStringLiteral("Rotation=1")},
         "template \"Demo 1\" has no layer \"Nope\""},
        {{QStringLiteral("--set"), kDemo, QStringLiteral("../Demo 1"),
          QStringLiteral("Rotation=1")},
         "has no layer"},
        {{QStringLiteral("--set"), kDemo, kDemoLayer}, "--set needs TEMPLATE LAYER KEY=VALUE"},
        {{QStringLiteral("--set"), kDemo}, "--set needs TEMPLATE LAYER KEY=VALUE"},
        {{QStringLiteral("--json"), QStringLiteral("--set"), kDemo, kDemoLayer,
          QStringLiteral("Rotation=1")},
         "belong to a watermark run"},
        {{QStringLiteral("--show-template")}, "--show-template needs a value"},
        {{QStringLiteral("--show-template"), QStringLiteral("Nope")}, "unknown template"},
    };
    for (const auto& [arguments, reason] : cases) {
        const CliRun r = inProfile(arguments);
        EXPECT_EQ(r.exitCode, 2) << qPrintable(arguments.join(u' '));
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(reason))) << qPrintable(r.err);
        // Refusals print nothing on standard output.
        EXPECT_EQ(r.out, QString());
    }
    // One snapshot taken before all rows must still match after the last.
    EXPECT_EQ(snapshotFolder(templates()), before);
}

TEST_F(CliLayersTest, SetOfAnElementTheFileLacksIsTakenBackWhole)
{
    // A hand-made layer file without `Rotation`: the save has nowhere to put it.
    const QString layerFile = templates() + u'/' + kDemoLayer + QStringLiteral(".xml");
    QByteArray bytes = readBytes(layerFile);
    // The Rotation element is cut out together with its CRLF line end; 13 is the length of
    // "</Rotation>\r\n", so with start 100 and end 150 the removal takes 63 bytes from byte 100.
    const qsizetype start = bytes.indexOf("<Rotation>");
    const qsizetype end = bytes.indexOf("</Rotation>\r\n");
    // A positive start shows the element was found and not at the very beginning of the file.
    ASSERT_GT(start, 0);
    bytes.remove(start, end + 13 - start);
    ASSERT_TRUE(ikm::test::writeBytes(layerFile, bytes));

    // OffsetH is present and valid and Rotation has no element to go into; the second must hold
    // back the first.
    const CliRun r =
        set(kDemo, kDemoLayer, {QStringLiteral("OffsetH=7"), QStringLiteral("Rotation=12")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("does not hold Rotation"))) << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains(QStringLiteral("nothing was changed"))) << qPrintable(r.err);
    // Compared against the hand-edited bytes: the OffsetH change must not have been kept either.
    EXPECT_EQ(readBytes(layerFile), bytes);
}

TEST_F(CliLayersTest, ShowTemplateListsEveryLayerInOrderReadably)
{
    // The new layer's file is Stamp.xml, the name removed near the end of this test.
    ASSERT_EQ(inProfile({QStringLiteral("--add-layer"), kDemo, QStringLiteral("Stamp")}).exitCode,
              0);
    ASSERT_EQ(set(kDemo, QStringLiteral("Stamp"),
                  {QStringLiteral("font=DejaVu Sans,30,bold"), QStringLiteral("TextColor=#102030"),
                   QStringLiteral("Location=top-right")})
                  .exitCode,
              0);

    const CliRun shown = inProfile({QStringLiteral("--show-template"), kDemo});
    ASSERT_EQ(shown.exitCode, 0) << qPrintable(shown.err);
    // The first line is the template heading; each layer starts with "Layer N: NAME" in list
    // order.
    const QStringList lines = shown.out.split(u'\n');
    EXPECT_EQ(lines.first(), u"Template: Demo 1");
    const qsizetype first = lines.indexOf(QStringLiteral("Layer 1: Demo 1_Layer 1"));
    const qsizetype second = lines.indexOf(QStringLiteral("Layer 2: Stamp"));
    ASSERT_GT(first, 0) << qPrintable(shown.out);
    ASSERT_GT(second, first) << qPrintable(shown.out);
    // Stamp is the last layer, so every line after its heading belongs to it.
    const QStringList stamp = lines.mid(second + 1);
    const auto has = [&stamp](const char* line) { return stamp.contains(QString::fromUtf8(line)); };
    // The text was never set, so a new layer carries this starting text.
    EXPECT_TRUE(has("  textContent          Sample watermark @2023")) << qPrintable(shown.out);
    // The font is spelled out with size, weight number with its word, and slant.
    EXPECT_TRUE(has("  Font                 DejaVu Sans, 30 pt, weight 700 (bold), upright"));
    EXPECT_TRUE(has("  TextColor            #102030"));
    EXPECT_TRUE(has("  Location             top-right"));
    // Switches are shown as on or off.
    EXPECT_TRUE(has("  BFillText            on"));
    // An empty image path still gets its key and padding.
    EXPECT_TRUE(has("  ImagePathName        "));
    // BAutoFontSize, refused by --set, is not shown either.
    EXPECT_FALSE(shown.out.contains(QStringLiteral("BAutoFontSize")));
    // Every settable key of the layer file, once per layer.
    EXPECT_EQ(stamp.filter(QRegularExpression(QStringLiteral("^  \\w+ +"))).size(), 40);

    // The JSON form holds the same 40 keys; the first layer was never set, so these are its
    // starting values.
    const QJsonObject defaults = shownValues(kDemo, kDemoLayer);
    EXPECT_EQ(defaults.size(), 40);
    EXPECT_EQ(text(defaults, "TextColor"), u"#9E330B");
    EXPECT_EQ(text(defaults, "Location"), u"center-center");
    EXPECT_EQ(defaults.value(QStringLiteral("Rotation")).toInt(), 30);
    EXPECT_EQ(defaults.value(QStringLiteral("Font")).toObject().value(QStringLiteral("family")),
              QStringLiteral("Tahoma"));

    // A listed layer whose file is gone: the others are still shown, exit 1.
    ASSERT_TRUE(QFile::remove(templates() + QStringLiteral("/Stamp.xml")));
    const CliRun broken = inProfile({QStringLiteral("--show-template"), kDemo});
    // Exit code 1, not 2: the command still ran and showed what it could read.
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.out.contains(QStringLiteral("Layer 2: Stamp")));
    // The first layer's values are still printed despite the broken second layer.
    EXPECT_TRUE(broken.out.contains(QStringLiteral("  TextColor            #9E330B")));
    EXPECT_TRUE(broken.err.contains(QStringLiteral("cannot read the layer file")))
        << qPrintable(broken.err);
}

// The images a template's layers use in the profile's image folder follow
// the template: renamed with it, deleted with it. Values go in and come out as
// the layer file holds them (a new layer's ShadowAlpha 80).
TEST_F(CliLayersTest, TemplateImageFolderFollowsRenameAndRemove)
{
    // Each template's images live in a subfolder named after the template under template-images in
    // the profile.
    const QString images = profile() + QStringLiteral("/template-images");
    ASSERT_TRUE(QDir().mkpath(images + QStringLiteral("/Demo 1")));
    QImage logo(40, 40, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    ASSERT_TRUE(logo.save(images + QStringLiteral("/Demo 1/logo.png")));
    // An absolute path inside Demo 1's image folder, which the rename below must rewrite.
    const CliRun given =
        set(kDemo, kDemoLayer,
            {QStringLiteral("ImagePathName=") + images + QStringLiteral("/Demo 1/logo.png"),
             QStringLiteral("ShadowAlpha=80")});
    ASSERT_EQ(given.exitCode, 0) << qPrintable(given.err);

    const CliRun renamed =
        inProfile({QStringLiteral("--rename-template"), kDemo, QStringLiteral("Brand")});
    ASSERT_EQ(renamed.exitCode, 0) << qPrintable(renamed.err);
    // The rename moves the folder, leaving nothing under the old name.
    EXPECT_FALSE(QFileInfo::exists(images + QStringLiteral("/Demo 1")));
    const QJsonObject values = shownValues(QStringLiteral("Brand"), kDemoLayer);
    EXPECT_EQ(values.value(QStringLiteral("ImagePathName")).toString(),
              images + QStringLiteral("/Brand/logo.png"));
    // ShadowAlpha comes back exactly as set.
    EXPECT_EQ(values.value(QStringLiteral("ShadowAlpha")).toInt(), 80);
    EXPECT_TRUE(QFileInfo::exists(images + QStringLiteral("/Brand/logo.png")));

    const CliRun removed =
        inProfile({QStringLiteral("--remove-template"), QStringLiteral("Brand")});
    ASSERT_EQ(removed.exitCode, 0) << qPrintable(removed.err);
    EXPECT_FALSE(QFileInfo::exists(images + QStringLiteral("/Brand")));
    // Removing the template deletes only its own subfolder; the shared image folder stays.
    EXPECT_TRUE(QFileInfo(images).isDir());
}

TEST_F(CliLayersTest, LayerListCommandsFollowTheEditorsRules)
{
    // Shorthand so each row below needs only its arguments.
    const auto run = [this](const QStringList& arguments) { return inProfile(arguments); };
    // The new layer's file is named after the layer, Second.xml.
    EXPECT_EQ(run({QStringLiteral("--add-layer"), kDemo, QStringLiteral("Second")}).exitCode, 0);
    // The old name matches ignoring case, as in the editor.
    EXPECT_EQ(run({QStringLiteral("--rename-layer"), kDemo, QStringLiteral("second"),
                   QStringLiteral("Third")})
                  .exitCode,
              0);
    // The file is renamed to the new name's spelling.
    EXPECT_TRUE(QFileInfo::exists(templates() + QStringLiteral("/Third.xml")));
    EXPECT_FALSE(QFileInfo::exists(templates() + QStringLiteral("/Second.xml")));

    const auto before = snapshotFolder(templates());
    // Names are compared ignoring case against the files already in the templates folder,
    // including the template's own file "Demo 1.xml"; names with path parts or a backslash, "..",
    // and whitespace-only names are refused, as are unknown templates or layers and missing
    // arguments.
    const std::pair<QStringList, const char*> refusals[] = {
        {{QStringLiteral("--add-layer"), kDemo, QStringLiteral("THIRD")},
         "already used by the file Third.xml"},
        {{QStringLiteral("--add-layer"), kDemo, QStringLiteral("demo 1")},
         "already used by the file Demo 1.xml"},
        {{QStringLiteral("--add-layer"), kDemo, QStringLiteral("qthumb")}, "already used"},
        {{QStringLiteral("--add-layer"), kDemo, QStringLiteral("../outside")}, "cannot be used"},
        {{QStringLiteral("--add-layer"), kDemo, QStringLiteral("..")}, "cannot be used"},
        {{QStringLiteral("--add-layer"), kDemo, QStringLiteral("  ")}, "name is empty"},
        {{QStringLiteral("--add-layer"), QStringLiteral("Nope"), QStringLiteral("X")},
         "unknown template"},
        {{QStringLiteral("--rename-layer"), kDemo, QStringLiteral("Third"),
          QStringLiteral("demo 1_layer 1")},
         "already used"},
        {{QStringLiteral("--rename-layer"), kDemo, QStringLiteral("Third"), QStringLiteral("a\\b")},
         "cannot be used"},
        {{QStringLiteral("--rename-layer"), kDemo, QStringLiteral("Nope"),
          QStringLiteral("Fourth")},
         "has no layer \"Nope\""},
        {{QStringLiteral("--remove-layer"), kDemo, QStringLiteral("../Third")}, "has no layer"},
        {{QStringLiteral("--rename-layer"), kDemo, QStringLiteral("Third")}, "TEMPLATE OLD NEW"},
        {{QStringLiteral("--remove-layer"), kDemo}, "TEMPLATE LAYER"},
    };
    // Every row must be refused with exit code 2 and its reason on standard error.
    for (const auto& [arguments, reason] : refusals) {
        const CliRun r = run(arguments);
        EXPECT_EQ(r.exitCode, 2) << qPrintable(arguments.join(u' '));
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(reason)))
            << qPrintable(arguments.join(u' ')) << ": " << qPrintable(r.err);
    }
    // One snapshot taken before all refusals must still match after them.
    EXPECT_EQ(snapshotFolder(templates()), before);

    // Removal also matches the layer name ignoring case.
    EXPECT_EQ(run({QStringLiteral("--remove-layer"), kDemo, QStringLiteral("third")}).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(templates() + QStringLiteral("/Third.xml")));
    // A template's last layer cannot be removed; its file must still be there afterwards.
    const CliRun last = run({QStringLiteral("--remove-layer"), kDemo, kDemoLayer});
    EXPECT_EQ(last.exitCode, 2);
    EXPECT_TRUE(last.err.contains(QStringLiteral("last layer"))) << qPrintable(last.err);
    EXPECT_TRUE(QFileInfo::exists(templates() + u'/' + kDemoLayer + QStringLiteral(".xml")));
}

// Where pixels of `colour` lie on the image (an empty rectangle when none).
QRect areaOf(const QImage& image, QRgb colour, int tolerance)
{
    // A default QRect is empty, so no matching pixel gives an empty result.
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Each channel may differ by up to tolerance: with 40 and pure blue, (30, 20, 220)
            // matches.
            if (std::abs(qRed(p) - qRed(colour)) <= tolerance &&
                std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                std::abs(qBlue(p) - qBlue(colour)) <= tolerance) {
                // Joining 1x1 rectangles grows a bounding box, so two far-apart matches span
                // everything between them.
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

TEST_F(CliLayersTest, TemplateMadeOnTheCommandLineWatermarksAsItsValuesSay)
{
    // The logo is pure red, so red pixels on the page can only come from it.
    writeImage(QStringLiteral("red.png"), QColor(255, 0, 0));
    const QString stamp = QStringLiteral("Stamp");
    const QString textLayer = QStringLiteral("Stamp_Layer 1");
    ASSERT_EQ(inProfile({QStringLiteral("--add-template"), stamp}).exitCode, 0);
    ASSERT_EQ(inProfile({QStringLiteral("--add-layer"), stamp, QStringLiteral("Logo")}).exitCode,
              0);
    // Turned a quarter counter-clockwise about the text box's top-left corner,
    // which the anchor and the offsets put at (100 pt, 400 pt).
    CliRun r =
        set(stamp, textLayer,
            {QStringLiteral("textContent=IIIIIIIIII"), QStringLiteral("font=DejaVu Sans,72,bold"),
             QStringLiteral("TextColor=#0000FF"), QStringLiteral("Transparency=255"),
             QStringLiteral("Rotation=90"), QStringLiteral("Location=top-left"),
             QStringLiteral("OffsetH=100"), QStringLiteral("OffsetV=400")});
    // Transparency 255 is taken as fully opaque, which the exact-colour check below relies on.
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    // The Logo layer gets an empty text, so only its image draws.
    r = set(stamp, QStringLiteral("Logo"),
            {QStringLiteral("textContent="), QStringLiteral("ImagePathName=red.png"),
             QStringLiteral("ImageLocation=top-left"), QStringLiteral("ImageTransparency=100")});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);

    QProcess maker;
    maker.start(QStringLiteral(IKM_BIN_DIR "/make_sample_pdf"), {path(QStringLiteral("in.pdf"))});
    ASSERT_TRUE(maker.waitForFinished(60000));
    ASSERT_EQ(maker.exitCode(), 0);
    // "in.pdf" is relative and resolves against the working folder, the home, where it was made.
    r = inProfile({QStringLiteral("--template"), stamp, QStringLiteral("--output-dir"),
                   path(QStringLiteral("out")), QStringLiteral("in.pdf")});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err + r.out);
    // The output path follows " -> " on standard output; trimmed drops the line end.
    const QString output = r.out.section(QStringLiteral(" -> "), 1).trimmed();

    // 50 dpi: an A4 page is 413 x 585 pixels, 72 pt are 50 pixels.
    const QString root = path(QStringLiteral("page"));
    ASSERT_EQ(tool(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-singlefile"),
                    QStringLiteral("-png"), output, root}),
              0);
    const QImage page = QImage(root + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(page.isNull());

    // The text: solid blue, running up the page from the turning point, one
    // 72 pt capital I (0.73 em, 36 pixels) across, right of the point.
    const QRect blue = areaOf(page, qRgb(0, 0, 255), 40);
    // Points become pixels by x 50 / 72 with integer division: 100 pt gives 69 and 400 pt gives
    // 277.
    const QPoint turn(100 * 50 / 72, 400 * 50 / 72);
    ASSERT_FALSE(blue.isEmpty()) << "no blue text on the page";
    EXPECT_GT(blue.height(), 3 * blue.width()) << "the text runs up the page";
    // Turned counter-clockwise about its top-left corner, the text starts at the point and runs
    // up, so its bottom sits near y 277.
    EXPECT_NEAR(blue.bottom(), turn.y(), 10) << "it ends at the turning point";
    EXPECT_GE(blue.left(), turn.x()) << "turned counter-clockwise, not clockwise";
    // At most one 72 pt line height, 50 pixels, right of the point: 69 + 50 = 119.
    EXPECT_LE(blue.right(), turn.x() + 72 * 50 / 72);
    EXPECT_NEAR(blue.width(), 0.73 * 50, 6);
    // Tolerance 0: at least one pixel is exactly the set blue, not blended with the page.
    EXPECT_GT(areaOf(page, qRgb(0, 0, 255), 0).width(), 0) << "opaque: exactly the set colour";

    // The image: red, from the top-left corner of the page.
    const QRect red = areaOf(page, qRgb(255, 0, 0), 40);
    ASSERT_FALSE(red.isEmpty()) << "no red image on the page";
    // The image starts within one pixel of the page's top-left corner.
    EXPECT_LE(red.left(), 1);
    EXPECT_LE(red.top(), 1);
    // The centre of the red area is also near pure red within 2, so the image is drawn solid
    // there.
    EXPECT_TRUE(areaOf(page, qRgb(255, 0, 0), 2).contains(red.center()));
}

} // namespace
