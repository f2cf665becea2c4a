/*
 * Drives the template editor window against a fresh profile in each test. The controls must show
 * the demo layer's settings, edits must reach the layer file, and the add, rename and delete layer
 * commands must act on the template. Choosers and message boxes are replaced by test hooks, and
 * the preview, screen fit, accessibility and Alt keys are checked. initTestCase builds one sample
 * page, a font folder and a private runtime folder for the whole run. init makes a new profile
 * with the default templates and clears the message and name-input hooks, and cleanup clears the
 * chooser hooks. Most checks read the layer back from disk through savedLayer.
 */
#include "app/CEditTemplateUI.h"

#include "SamplePage.h"
#include "SupportShots.h"
#include "app/CMsgWnd.h"
#include "app/CNewTemplateUI.h"
#include "app/TemplatePreviewCanvas.h"
#include "config/LayerFiles.h"
#include "config/Preferences.h"
#include "config/TemplateCatalogue.h"
#include "render/FontFiles.h"
#include "support/Langs.h"
#include "support/Paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QValidator>

#include <tuple>

using namespace ikm;
using app::CEditTemplateUI;
using config::LayerSettings;

namespace {

// The default template and its single layer, present in every fresh profile that init creates.
const QString kDemo = QStringLiteral("Demo 1");
const QString kDemoLayer = QStringLiteral("Demo 1_Layer 1");

// Every file below `root` with its bytes.
std::map<QString, QByteArray> snapshot(const QString& root)
{
    // Keyed by full path in an ordered map, so two snapshots are equal only when the same files
    // exist with the same bytes. Hidden files and subfolders are included, and an unreadable file
    // counts as empty.
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        files[path] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    return files;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestEditTemplate : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run and holds the sample page, the font folder, the test images and the
    // runtime folder for previews.
    QTemporaryDir m_root;
    // Replaced in every init, so each test gets its own profile and template folder and sees none
    // of the files an earlier test changed.
    std::unique_ptr<QTemporaryDir> m_profileDir;
    app::AppEnv m_env;
    QString m_page;

    QString folder() const { return m_env.templateFolder; }
    QString layerFile(const QString& layer) const
    {
        return config::templateFilePath(folder(), layer);
    }
    LayerSettings readLayer(const QString& layer) const
    {
        // Starts from the editor's start values, so any field the file does not set keeps them.
        // The result of the load is not checked.
        LayerSettings s = LayerSettings::editorStart();
        config::LoadLayerConf(folder(), layer, s);
        return s;
    }
    // The demo layer's file once the editor's writes have ended.
    LayerSettings savedLayer(CEditTemplateUI& editor) const
    {
        editor.flushSaves();
        return readLayer(kDemoLayer);
    }
    // Reads, changes and writes back one layer, and is used before the editor opens so that the
    // editor loads the changed values.
    void writeLayer(const QString& layer, const std::function<void(LayerSettings&)>& change)
    {
        LayerSettings s = readLayer(layer);
        change(s);
        QVERIFY(config::SaveLayerConfig(folder(), layer, s).ok());
    }
    // Ends the whole run with qFatal when a control is missing, because a helper that returns a
    // pointer cannot use QVERIFY, which returns without a value.
    template <typename T> static T* child(QWidget& window, const char* name)
    {
        T* w = window.findChild<T*>(QLatin1String(name));
        if (w == nullptr) {
            qFatal("no control %s", name);
        }
        return w;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // Previews live below the private temporary folder.
        QFile::setPermissions(m_root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_root.path()));
        test::useLanguage(QStringLiteral("en"));

        m_page = m_root.filePath(QStringLiteral("page.png"));
        QVERIFY(test::writeSamplePageImage(m_page));
        // Fonts are accepted through these file names only.
        const QString fonts = m_root.filePath(QStringLiteral("fonts"));
        QVERIFY(QDir().mkpath(fonts));
        for (const char* name : {"dejavusans.ttf", "tahoma.ttf"}) {
            QFile f(fonts + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Points font lookup at the folder holding the two empty font files made above.
        render::setFontFoldersForTesting({fonts});
    }

    void init()
    {
        m_profileDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_profileDir->isValid());
        m_env.profileFolder = m_profileDir->path();
        m_env.templateFolder = m_profileDir->filePath(QStringLiteral("templates"));
        m_env.programFolder = QStringLiteral(IKM_BIN_DIR);
        // The 96 dpi is what the point-to-height figures below rest on: 12 pt is 12 × 96 / 72 =
        // 16, stored as -16.
        m_env.dpiY = 96.0;
        m_env.imageScaleFactor = test::kSamplePageScaleFactor;
        // Writes the default templates, among them Demo 1 with its one layer.
        config::CreateDefTemplatesConf(m_env.templateFolder);
        // Clears the queued answers, shown messages and refusals left by the previous test, since
        // tests count them from zero.
        app::CMsgWnd::clearTestHooks();
        app::CNewTemplateUI::clearTestHooks();
        test::useLanguage(QStringLiteral("en"));
    }

    void cleanup()
    {
        // A chooser hook can hold references to a test's locals, so it is cleared before the next
        // test runs.
        CEditTemplateUI::setColorChooserForTesting({});
        CEditTemplateUI::setFontChooserForTesting({});
        CEditTemplateUI::setFileChooserForTesting({});
    }

    void controlsShowTheLayerAndRanges()
    {
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        QCOMPARE(editor.CurrentTemplate(), folder() + QStringLiteral("/Demo 1.xml"));
        QCOMPARE(child<QComboBox>(editor, "layers_combo")->currentText(), kDemoLayer);
        QCOMPARE(child<QLineEdit>(editor, "text_content_edit")->text(),
                 QStringLiteral("Sample watermark @2023"));
        QCOMPARE(child<QLineEdit>(editor, "fontname_edit")->text(), QStringLiteral("Tahoma"));
        // Height -30 at 96 dpi is 22.5 points, shown truncated after adding 0.5.
        QCOMPARE(child<QLineEdit>(editor, "fontsize_edit")->text(), QStringLiteral("23"));
        QCOMPARE(child<QSlider>(editor, "text_rotation_slider")->value(), 30);
        QCOMPARE(child<QSlider>(editor, "text_rotation_slider")->minimum(), -360);
        QCOMPARE(child<QSlider>(editor, "text_transparency_slider")->maximum(), 255);
        QCOMPARE(child<QSlider>(editor, "img_transparency_slider")->maximum(), 100);
        QCOMPARE(child<QComboBox>(editor, "text_pos_combo")->currentIndex(), 4);
        QCOMPARE(child<QComboBox>(editor, "text_pos_combo")->count(), 9);
        QCOMPARE(child<QComboBox>(editor, "text_edge_linewidth_combo")->currentIndex(), 0);
        QCOMPARE(child<QComboBox>(editor, "text_3d_pos_combo")->currentIndex(), 3);
        // A new layer's shadow alpha lies outside the entry's range and is shown as it is.
        QCOMPARE(child<QLineEdit>(editor, "text_shadow_alpha_edit")->text(), QStringLiteral("80"));
        // The entries keep their own ranges where the file holds more.
        for (auto [entry, bottom, top] : {std::tuple{"text_shadow_alpha_edit", 0, 30},
                                          std::tuple{"text_edge_alpha_edit", 100, 255},
                                          std::tuple{"text_3d_offset_edit", 0, 50}}) {
            // Reads each entry's QIntValidator. The shadow alpha of 80 checked above is shown
            // although that entry's range tops out at 30.
            const auto* range =
                qobject_cast<const QIntValidator*>(child<QLineEdit>(editor, entry)->validator());
            QVERIFY(range != nullptr);
            QCOMPARE(range->bottom(), bottom);
            QCOMPARE(range->top(), top);
        }
        QVERIFY(child<QCheckBox>(editor, "text_fill_color_option")->isChecked());
        QVERIFY(child<QPushButton>(editor, "remove_img_path_btn")->isHidden());
        QVERIFY(!editor.previewDrawn());
    }

    void fontSizeIsStoredAsHeight()
    {
        {
            CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
            QLineEdit* size = child<QLineEdit>(editor, "fontsize_edit");
            size->selectAll();
            QTest::keyClicks(size, QStringLiteral("12"));
            // Typing 12 pt stores a negative height: 12 × 96 / 72 = 16, giving -16.
            QCOMPARE(savedLayer(editor).Font.lfHeight, -16);
        }
        // A second editor on the same profile must convert -16 back to "12".
        CEditTemplateUI reopened(nullptr, m_env, kDemo, m_page);
        QCOMPARE(child<QLineEdit>(reopened, "fontsize_edit")->text(), QStringLiteral("12"));
    }

    void stepButtonsGoPastTheEntryRange_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("presses");
        QTest::addColumn<int>("expected");
        // Each row starts from the layer as written in the test, where the shadow offset is 10, or
        // from the template's own values. The expected numbers pass the entries' validator ranges:
        // for example, a 3D depth of 6 minus ten steps gives -4, below that entry's bottom of 0.
        QTest::newRow("shadow offset 10 up ten times") << "text_shadow_hor_offset" << 10 << 20;
        QTest::newRow("shadow alpha 80 down five times") << "text_shadow_alpha" << -5 << 75;
        QTest::newRow("3D depth 6 down ten times") << "text_3d_offset" << -10 << -4;
        QTest::newRow("image offset up three times") << "img_pos_hor_offset" << 3 << 3;
    }

    void stepButtonsGoPastTheEntryRange()
    {
        QFETCH(QString, entry);
        QFETCH(int, presses);
        QFETCH(int, expected);
        writeLayer(kDemoLayer, [](LayerSettings& s) { s.ShadowH = 10; });
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        // Positive presses pick "<entry>_add_btn" and negative ones "<entry>_sub_btn". The entry
        // itself is "<entry>_edit".
        const QString button =
            entry + (presses > 0 ? QStringLiteral("_add_btn") : QStringLiteral("_sub_btn"));
        auto* step = child<QToolButton>(editor, qPrintable(button));
        for (int i = 0; i < std::abs(presses); ++i) {
            QTest::mouseClick(step, Qt::LeftButton);
        }
        QCOMPARE(child<QLineEdit>(editor, qPrintable(entry + QStringLiteral("_edit")))->text(),
                 QString::number(expected));
        const LayerSettings saved = savedLayer(editor);
        // Picks the stored field from the entry name. "text_3d…" is the 3D depth,
        // "text_shadow_alpha" the shadow alpha, any other "t…" the horizontal shadow offset, and
        // "img…" the horizontal image offset.
        const int stored = entry.startsWith(u't')
                               ? (entry.contains(u'3')                      ? saved.TDTextOffset
                                  : entry.contains(QStringLiteral("alpha")) ? saved.ShadowAlpha
                                                                            : saved.ShadowH)
                               : saved.ImageOffsetH;
        QCOMPARE(stored, expected);
    }

    void entriesAndSlidersFollowEachOther()
    {
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        auto* slider = child<QSlider>(editor, "text_rotation_slider");
        auto* edit = child<QLineEdit>(editor, "text_rotation_edit");
        // Setting the slider in code, without a user event, must still update the entry and the
        // file.
        slider->setValue(-45);
        QCOMPARE(edit->text(), QStringLiteral("-45"));
        QCOMPARE(savedLayer(editor).Rotation, -45);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("90"));
        QCOMPARE(slider->value(), 90);
        QCOMPARE(savedLayer(editor).Rotation, 90);
        // Beyond the range nothing is stored, and leaving the entry shows
        // the stored value again.
        QTest::keyClicks(edit, QStringLiteral("0"));
        QCOMPARE(savedLayer(editor).Rotation, 90);
        QCOMPARE(slider->value(), 90);
        // A synthetic focus-out is enough to make the entry show the stored value again without
        // moving real focus.
        QFocusEvent focusOut(QEvent::FocusOut);
        QCoreApplication::sendEvent(edit, &focusOut);
        QCOMPARE(edit->text(), QStringLiteral("90"));

        auto* content = child<QLineEdit>(editor, "text_content_edit");
        content->selectAll();
        QTest::keyClicks(content, QStringLiteral("Entwurf"));
        QCOMPARE(savedLayer(editor).textContent, QStringLiteral("Entwurf"));

        auto* position = child<QComboBox>(editor, "img_pos_combo");
        position->setFocus();
        // A single Up key on the focused combo must be stored at once.
        QTest::keyClick(position, Qt::Key_Up);
        QCOMPARE(savedLayer(editor).ImageLocation, 3);
        auto* width = child<QComboBox>(editor, "text_edge_linewidth_combo");
        // Down moves from index 0 to index 1, which is stored as a thickness of 2.
        QTest::keyClick(width, Qt::Key_Down);
        QCOMPARE(savedLayer(editor).EdgeLineThickness, 2);
    }

    void ticking3DAlsoTicksFill()
    {
        // The fill starts off in the file, so that ticking 3D can be seen to switch it on.
        writeLayer(kDemoLayer, [](LayerSettings& s) { s.BFillText = 0; });
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        auto* fill = child<QCheckBox>(editor, "text_fill_color_option");
        QVERIFY(!fill->isChecked());
        child<QCheckBox>(editor, "text_3d_option")->click();
        QVERIFY(fill->isChecked());
        const LayerSettings saved = savedLayer(editor);
        QCOMPARE(saved.B3DText, 1);
        QCOMPARE(saved.BFillText, 1);
        // Unticking 3D leaves the fill on.
        child<QCheckBox>(editor, "text_3d_option")->click();
        QCOMPARE(savedLayer(editor).BFillText, 1);
    }

    void colourButtonsStoreTheChosenColour()
    {
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        const std::uint32_t before = savedLayer(editor).EdgeColor;
        // A chooser that returns no colour acts as a cancelled dialog, and the stored colour must
        // not change.
        CEditTemplateUI::setColorChooserForTesting(
            [](QWidget*, const QColor&) { return std::optional<QColor>(); });
        QTest::mouseClick(child<QPushButton>(editor, "text_edge_color_btn"), Qt::LeftButton);
        QCOMPARE(savedLayer(editor).EdgeColor, before);

        QColor offered;
        CEditTemplateUI::setColorChooserForTesting([&offered](QWidget*, const QColor& current) {
            offered = current;
            return std::optional<QColor>(QColor(1, 2, 3));
        });
        QTest::mouseClick(child<QPushButton>(editor, "text_edge_color_btn"), Qt::LeftButton);
        QCOMPARE(offered, QColor(128, 128, 0)); // the default outline colour
        // The stored value holds red in the lowest byte: QColor(1, 2, 3) becomes 0x030201.
        QCOMPARE(savedLayer(editor).EdgeColor, 0x030201u);
    }

    void fontChoiceIsTestedBeforeItIsTaken()
    {
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        // Flushed before the file's bytes are taken, so writes made while opening do not count as
        // a change.
        editor.flushSaves();
        const QByteArray before = readAll(layerFile(kDemoLayer));
        CEditTemplateUI::setFontChooserForTesting([](QWidget*, const QFont&) {
            QFont refused(QStringLiteral("Noto Sans CJK JP"));
            refused.setPointSize(30);
            return std::optional<QFont>(refused);
        });
        // The refusal shows one message box, which is answered with 1.
        app::CMsgWnd::setNextAnswers({1});
        QTest::mouseClick(child<QPushButton>(editor, "choose_font_btn"), Qt::LeftButton);
        QCOMPARE(app::CMsgWnd::shownMessages().size(), 1);
        editor.flushSaves();
        QVERIFY(app::CMsgWnd::shownMessages().at(0).contains(QStringLiteral("Noto Sans CJK JP")));
        QVERIFY(app::CMsgWnd::shownMessages().at(0).contains(QStringLiteral("\"noto\"")));
        // The refused font must leave the layer file byte for byte as before and keep the entry on
        // Tahoma.
        QCOMPARE(readAll(layerFile(kDemoLayer)), before);
        QCOMPARE(child<QLineEdit>(editor, "fontname_edit")->text(), QStringLiteral("Tahoma"));

        CEditTemplateUI::setFontChooserForTesting([](QWidget*, const QFont&) {
            QFont accepted(QStringLiteral("DejaVu Sans"));
            accepted.setPointSizeF(12.5);
            accepted.setBold(true);
            return std::optional<QFont>(accepted);
        });
        QTest::mouseClick(child<QPushButton>(editor, "choose_font_btn"), Qt::LeftButton);
        QCOMPARE(child<QLineEdit>(editor, "fontname_edit")->text(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(child<QLineEdit>(editor, "fontsize_edit")->text(), QStringLiteral("12"));
        const LayerSettings saved = savedLayer(editor);
        QCOMPARE(saved.Font.faceName(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(saved.Font.lfHeight, -17); // 12.5 pt at 96 dpi, rounded
        // Bold is stored as a weight of 700.
        QCOMPARE(saved.Font.lfWeight, 700);
    }

    void imageBrowseAndRemove()
    {
        const QString image = m_root.filePath(QStringLiteral("logo.png"));
        QImage logo(30, 20, QImage::Format_ARGB32);
        logo.fill(Qt::blue);
        QVERIFY(logo.save(image));
        // Non-default size and dimensions, so that removing the image can be seen to reset them to
        // 100 % and 0 × 0.
        writeLayer(kDemoLayer, [](LayerSettings& s) {
            s.ImgSizePercent = 40;
            s.ImageWidth = 33;
            s.ImageHeight = 44;
        });
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        QString filter;
        // The hook records the filter the editor offers and answers with the logo's path, as if
        // the user had picked it.
        CEditTemplateUI::setFileChooserForTesting([&](QWidget*, const QString& offered) {
            filter = offered;
            return image;
        });
        QTest::mouseClick(child<QPushButton>(editor, "browse_img_path_btn"), Qt::LeftButton);
        QVERIFY(filter.startsWith(QStringLiteral("All Supported Files (*.jpg *.jpeg *.png")));
        QCOMPARE(savedLayer(editor).ImagePathName, image);
        auto* remove = child<QPushButton>(editor, "remove_img_path_btn");
        QVERIFY(!remove->isHidden());

        // Removing clears the path, resets the size entry and slider to 100 and hides the remove
        // button again.
        QTest::mouseClick(remove, Qt::LeftButton);
        const LayerSettings saved = savedLayer(editor);
        QCOMPARE(saved.ImagePathName, QString());
        QCOMPARE(saved.ImgSizePercent, 100);
        QCOMPARE(saved.ImageWidth, 0);
        QCOMPARE(saved.ImageHeight, 0);
        QVERIFY(remove->isHidden());
        QCOMPARE(child<QLineEdit>(editor, "img_size_edit")->text(), QStringLiteral("100"));
        QCOMPARE(child<QSlider>(editor, "img_size_slider")->value(), 100);

        // A file no image reader understands is refused with a message.
        const QString notImage = m_root.filePath(QStringLiteral("notes.png"));
        QFile f(notImage);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("not an image") > 0);
        f.close();
        CEditTemplateUI::setFileChooserForTesting(
            [&](QWidget*, const QString&) { return notImage; });
        // The refusal message is answered with 1, and the path stays empty from the removal above.
        app::CMsgWnd::setNextAnswers({1});
        QTest::mouseClick(child<QPushButton>(editor, "browse_img_path_btn"), Qt::LeftButton);
        QCOMPARE(app::CMsgWnd::shownMessages().size(), 1);
        QCOMPARE(savedLayer(editor).ImagePathName, QString());
    }

    void addRenameAndDeleteLayers()
    {
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        auto* layers = child<QComboBox>(editor, "layers_combo");
        // Rotation 5 marks the demo layer, so that returning to it after the new layer is deleted
        // can be seen to restore its own settings.
        child<QSlider>(editor, "text_rotation_slider")->setValue(5);

        app::CNewTemplateUI::setNextInputs({QStringLiteral("Layer A")});
        // The command is called directly rather than through the menu, and the new name comes from
        // the queued input.
        editor.onLayerMenuCommand(QStringLiteral("menu_addnewlayer"));
        QCOMPARE(layers->count(), 2);
        QCOMPARE(layers->currentText(), QStringLiteral("Layer A"));
        QCOMPARE(config::readTemplateLayerNames(folder(), kDemo),
                 (QStringList{kDemoLayer, QStringLiteral("Layer A")}));
        // The new layer opens with the settings of a new layer, rotation 30, not the demo layer's
        // 5.
        QCOMPARE(editor.layerSettings().Rotation, 30); // the new layer's defaults
        QCOMPARE(child<QSlider>(editor, "text_rotation_slider")->value(), 30);

        // The template file spells the layer in other letters: still found.
        QFile templ(editor.CurrentTemplate());
        QByteArray text = readAll(templ.fileName());
        // Rewrites the template's layer entry in lower case, so the rename must match names
        // regardless of letter case.
        text.replace("<layer>Layer A</layer>", "<layer>layer a</layer>");
        QVERIFY(templ.open(QIODevice::WriteOnly | QIODevice::Truncate));
        templ.write(text);
        templ.close();
        app::CNewTemplateUI::setNextInputs({QStringLiteral("Layer B")});
        editor.onLayerMenuCommand(QStringLiteral("menu_renamelayer"));
        QCOMPARE(layers->itemText(1), QStringLiteral("Layer B"));
        QCOMPARE(config::readTemplateLayerNames(folder(), kDemo),
                 (QStringList{kDemoLayer, QStringLiteral("Layer B")}));
        // Renaming also moves the layer file from the old name to the new one.
        QVERIFY(QFile::exists(layerFile(QStringLiteral("Layer B"))));
        QVERIFY(!QFile::exists(layerFile(QStringLiteral("Layer A"))));

        // Deleting asks first; "no" keeps everything.
        app::CMsgWnd::setNextAnswers({0, 1});
        editor.onLayerMenuCommand(QStringLiteral("menu_deletelayer"));
        QCOMPARE(layers->count(), 2);
        editor.onLayerMenuCommand(QStringLiteral("menu_deletelayer"));
        QCOMPARE(layers->count(), 1);
        QCOMPARE(layers->currentText(), kDemoLayer);
        QCOMPARE(editor.layerSettings().Rotation, 5);
        QVERIFY(!QFile::exists(layerFile(QStringLiteral("Layer B"))));
        QCOMPARE(config::readTemplateLayerNames(folder(), kDemo), QStringList{kDemoLayer});
        // Both delete questions appeared as messages. This count must stay at 2 through the next
        // step.
        QCOMPARE(app::CMsgWnd::shownMessages().size(), 2);

        // The last layer stays, without asking.
        const auto before = snapshot(folder());
        // An answer is queued anyway, and the unchanged count of two shows it went unused.
        app::CMsgWnd::setNextAnswers({1});
        editor.onLayerMenuCommand(QStringLiteral("menu_deletelayer"));
        QCOMPARE(layers->count(), 1);
        QCOMPARE(snapshot(folder()), before);
        QCOMPARE(app::CMsgWnd::shownMessages().size(), 2);
    }

    void layerMenuOffersTheCommands()
    {
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        editor.show();
        QTest::mouseClick(child<QPushButton>(editor, "layers_opt_btn"), Qt::LeftButton);
        // Finds whichever child menu is visible. The popup may appear only after the click
        // returns, hence QTRY_VERIFY below.
        const auto shownMenu = [&editor]() -> QMenu* {
            for (QMenu* m : editor.findChildren<QMenu*>()) {
                if (m->isVisible()) {
                    return m;
                }
            }
            return nullptr;
        };
        QTRY_VERIFY(shownMenu() != nullptr);
        QMenu* menu = shownMenu();
        QStringList names;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                names << action->objectName();
                // One layer: it cannot be deleted.
                QCOMPARE(action->isEnabled(), action->objectName() != u"menu_deletelayer");
            }
        }
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("menu_addnewlayer"),
                                     QStringLiteral("menu_deletelayer"),
                                     QStringLiteral("menu_renamelayer")}));
        menu->close();
    }

    void refusedOrFailedLayerCommandsChangeNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("removeLayerFile");
        QTest::addColumn<bool>("toldByMessage");
        // In the first three rows the name dialog refuses the input, which refusals counts. In the
        // last row the layer file is deleted first, so the name passes but the rename cannot move
        // the file, and a message box reports it.
        QTest::newRow("add: a template's name in other letters") << "menu_addnewlayer"
                                                                 << "demo 1" << false << false;
        QTest::newRow("add: not a file name") << "menu_addnewlayer"
                                              << "a/b" << false << false;
        QTest::newRow("rename: another file's name") << "menu_renamelayer"
                                                     << "QTHUMB" << false << false;
        QTest::newRow("rename: the layer file cannot be moved") << "menu_renamelayer"
                                                                << "Layer B" << true << true;
    }

    void refusedOrFailedLayerCommandsChangeNothing()
    {
        QFETCH(QString, command);
        QFETCH(QString, input);
        QFETCH(bool, removeLayerFile);
        QFETCH(bool, toldByMessage);
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        if (removeLayerFile) {
            QVERIFY(QFile::remove(layerFile(kDemoLayer)));
        }
        // Taken after the removal, so that only changes made by the command itself count.
        const auto before = snapshot(folder());
        app::CNewTemplateUI::setNextInputs({input});
        app::CMsgWnd::setNextAnswers({1});
        editor.onLayerMenuCommand(command);
        QCOMPARE(snapshot(folder()), before);
        auto* layers = child<QComboBox>(editor, "layers_combo");
        QCOMPARE(layers->count(), 1);
        QCOMPARE(layers->currentText(), kDemoLayer);
        QCOMPARE(app::CNewTemplateUI::refusals().size(), toldByMessage ? 0 : 1);
        QCOMPARE(app::CMsgWnd::shownMessages().size(), toldByMessage ? 1 : 0);
    }

    void aFailedSaveIsShown()
    {
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        // Deleting the file under the open editor makes the next save fail.
        QVERIFY(QFile::remove(layerFile(kDemoLayer)));
        child<QSlider>(editor, "text_rotation_slider")->setValue(12);
        auto* status = child<QLabel>(editor, "save_status_label");
        // The status label may appear only after the save has run, hence the wait.
        QTRY_VERIFY(!status->isHidden());
        QVERIFY(status->text().contains(QStringLiteral("Demo 1_Layer 1.xml")));
        QVERIFY(app::CMsgWnd::shownMessages().isEmpty()); // no box in the middle of a drag
        app::CMsgWnd::setNextAnswers({1});
        // Accepting brings the failure up as a message box, which is answered with 1.
        editor.accept();
        QCOMPARE(app::CMsgWnd::shownMessages().size(), 1);
    }

    void closingRemovesThePreviewFolderOnlyAfterAPreview()
    {
        const QString previews = support::previewTempFolder();
        QVERIFY(!previews.isEmpty());
        const QString stale = previews + QStringLiteral("/-1/stale.png");
        // A file in a leftover "-1" subfolder of the preview folder shows whether closing cleans
        // that folder.
        QVERIFY(QDir().mkpath(previews + QStringLiteral("/-1")));
        QFile(stale).open(QIODevice::WriteOnly);
        {
            CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
            editor.accept(); // never shown: no preview
        }
        QVERIFY(QFile::exists(stale));
        // Accepting also records the edited template in the profile, and it reads back as true.
        QVERIFY(config::readLoadedEditTemplate(m_env.profileFolder));

        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        editor.resize(1100, 700);
        editor.show();
        // Drawing the preview can take a while, hence the ten-second wait.
        QTRY_VERIFY_WITH_TIMEOUT(editor.previewDrawn(), 10000);
        const QImage picture = child<app::TemplatePreviewCanvas>(editor, "pic_ctl")->picture();
        QVERIFY(!picture.isNull());
        editor.reject(); // Escape and the frame's close button end here too
        // After a preview the preview folder's contents are gone, the stale file included.
        QVERIFY(!QFile::exists(stale));
    }

    void resizingRedrawsThePreview()
    {
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        editor.resize(1000, 700);
        editor.show();
        auto* canvas = child<app::TemplatePreviewCanvas>(editor, "pic_ctl");
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->picture().isNull(), 10000);
        // The height before the window grows, since a larger window must give a taller picture.
        const int before = canvas->picture().height();
        editor.resize(1200, 900);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->picture().height() > before, 10000);
        // The picture must be the fixed size 1240 × 1754 fitted by fitPictureSize into the canvas
        // rectangle.
        QCOMPARE(canvas->picture().size(),
                 render::fitPictureSize(QSize(1240, 1754), canvas->pictureRect().size()));
    }

    // The test screen (800 x 600) is smaller than the size the editor is
    // laid out for, as a laptop's is at 150 or 200 %: it opens within it.
    void opensWithinTheScreen()
    {
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        const QSize available = editor.screen()->availableGeometry().size();
        // Without this guard, a screen large enough would let the checks below pass trivially.
        QVERIFY2(available.width() < 1200, "the test needs a screen smaller than the editor");
        QVERIFY(editor.width() <= available.width() && editor.height() <= available.height());
        // Fitting the screen must not push the editor below its minimum size hint.
        QVERIFY(editor.width() >= editor.minimumSizeHint().width() &&
                editor.height() >= editor.minimumSizeHint().height());
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // Checked again once shown, since showing the window can change its size.
        QVERIFY(editor.width() <= available.width() && editor.height() <= available.height());
    }

    void accessibleNamesEverywhere()
    {
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        editor.show();
        for (QWidget* w : editor.findChildren<QWidget*>()) {
            // Only widgets that Tab reaches and that are visible within the editor are checked,
            // and tab bars and tab widgets are skipped.
            const bool reachable = (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&editor);
            if (!reachable || qobject_cast<QTabBar*>(w) || qobject_cast<QTabWidget*>(w)) {
                continue;
            }
            QString name = w->accessibleName();
            // A button with no accessible name is named by its own text.
            if (auto* button = qobject_cast<QAbstractButton*>(w); button && name.isEmpty()) {
                name = button->text();
            }
            // Ampersands are stripped, so a text that is only a mnemonic marker counts as empty.
            QVERIFY2(!name.remove(u'&').trimmed().isEmpty(), qPrintable(w->objectName()));
        }
    }

    // The labels of the font and of the image file take their entries to the
    // keyboard with Alt and their letter, in every language.
    void altKeysReachTheLabelledEntries_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("entry");
        // Two rows per shot language: the font entry on tab 0 and the image file entry on tab 1.
        for (const QString& lang : test::shotLanguages()) {
            QTest::addRow("%s font", qPrintable(lang))
                << lang << 0 << QStringLiteral("fontname_label") << QStringLiteral("fontname_edit");
            QTest::addRow("%s image file", qPrintable(lang))
                << lang << 1 << QStringLiteral("img_path_label") << QStringLiteral("img_path_edit");
        }
    }

    void altKeysReachTheLabelledEntries()
    {
        QFETCH(QString, language);
        QFETCH(int, tab);
        QFETCH(QString, label);
        QFETCH(QString, entry);
        test::useLanguage(language);
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        editor.show();
        // The Alt key is sent to the editor, so the test waits until the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        child<QTabWidget>(editor, "tab_watermark")->setCurrentIndex(tab);
        auto* target = editor.findChild<QLineEdit*>(entry);
        QVERIFY(target);
        // Focus is cleared first so that hasFocus afterwards proves the key sequence moved it
        // there.
        target->clearFocus();
        // The key is taken from the label's translated text, so each language's own letter is
        // tested.
        const QKeySequence key = QKeySequence::mnemonic(editor.findChild<QLabel*>(label)->text());
        QVERIFY2(!key.isEmpty(), qPrintable(label));
        QTest::keySequence(&editor, key);
        QVERIFY2(target->hasFocus(), qPrintable(key.toString()));
        // Returns to English for the tests that follow, as init also does.
        test::useLanguage(QStringLiteral("en"));
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        for (const QString& lang : test::shotLanguages()) {
            QTest::newRow(qPrintable(lang)) << lang;
        }
    }

    void screenshots()
    {
        QFETCH(QString, language);
        test::useLanguage(language);
        // Shadow and outline are switched on so that these effects appear in the preview and their
        // controls are set.
        writeLayer(kDemoLayer, [](LayerSettings& s) {
            s.BAddShadow = 1;
            s.BDrawEdge = 1;
        });
        CEditTemplateUI editor(nullptr, m_env, kDemo, m_page);
        // The size hint is clamped between 1280 × 700 and 1366 × 720. For example, a hint of 1100
        // × 800 becomes 1280 × 720.
        editor.resize(editor.sizeHint().expandedTo(QSize(1280, 700)).boundedTo(QSize(1366, 720)));
        editor.show();
        QTRY_VERIFY_WITH_TIMEOUT(editor.previewDrawn(), 10000);
        QTest::qWait(50);
        IKM_SHOOT(&editor, QStringLiteral("edittemplate"), language);
        // The second shot shows the second tab, with the image settings.
        child<QTabWidget>(editor, "tab_watermark")->setCurrentIndex(1);
        IKM_SHOOT(&editor, QStringLiteral("edittemplate-image"), language);
        editor.reject();
        test::useLanguage(QStringLiteral("en"));
    }
};

QTEST_MAIN(TestEditTemplate)
#include "TestEditTemplate.moc"
