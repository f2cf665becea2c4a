/*
 * Edits the layers of one watermark template and shows a live preview. Tables built in
 * `setUpControls` tie each control to a `LayerSettings` field by member pointer: entries, check
 * boxes, lists and colour buttons. Loading the controls, the edit handlers and the focus-out reset
 * all walk these same tables. Each change goes into `m_layer`, then `SaveCurLayer` queues a write
 * on the background `LayerSaver` and redraws from the in-memory layer. `m_updating` silences
 * handlers while the controls are filled by code. Layer switches and commands flush pending writes
 * first, and closing saves once more and records the template in the profile.
 */
#include "app/CEditTemplateUI.h"

#include "ui_CEditTemplateUI.h"

#include "app/CMsgWnd.h"
#include "app/CNewTemplateUI.h"
#include "app/DialogParts.h"
#include "app/Ids.h"
#include "app/MenuFile.h"
#include "config/LayerFiles.h"
#include "config/LayerKeys.h"
#include "config/LayerOperations.h"
#include "config/Preferences.h"
#include "config/TemplateCatalogue.h"
#include "render/FontFiles.h"
#include "render/RasterWatermark.h"
#include "support/Log.h"
#include "support/Paths.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QImageReader>
#include <QIntValidator>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>

#include <cmath>
#include <cstdlib>

namespace ikm::app {

namespace {

using config::LayerSettings;

// One redraw this long after the last size change; at most one throttled
// redraw per RePaint period.
constexpr int kResizeRedrawMs = 100;
// Used by `RePaint`: resize events redraw at once at most every 500 ms, and the single-shot timer
// adds a final redraw 100 ms after the last one.
constexpr qint64 kRePaintPeriodMs = 500;

// A field's key: the range its control accepts is the key's entry range.
const config::LayerKey& keyOf(int LayerSettings::*field)
{
    // Every field placed in the tables needs a layer key; the assertion checks this in debug
    // builds.
    const config::LayerKey* key = config::layerKeyOf(field);
    Q_ASSERT(key != nullptr);
    return *key;
}

CEditTemplateUI::ColorChooser& colorChooser()
{
    // Test hooks live in function-local statics shared by all editor windows. An empty chooser
    // means the real Qt dialog is used.
    static CEditTemplateUI::ColorChooser chooser;
    return chooser;
}

CEditTemplateUI::FontChooser& fontChooser()
{
    static CEditTemplateUI::FontChooser chooser;
    return chooser;
}

CEditTemplateUI::FileChooser& fileChooser()
{
    static CEditTemplateUI::FileChooser chooser;
    return chooser;
}

// Windows' MulDiv: a * b / c rounded half away from zero.
int mulDiv(int a, int b, int c)
{
    // The product is formed in 64 bits, so large `a * b` does not overflow `int`. When the signs
    // differ, half is subtracted instead of added, so truncation rounds away from zero. Example:
    // `mulDiv(120, 96, 720)` gives (11520 + 360) / 720 = 16.
    const long long p = static_cast<long long>(a) * b;
    const long long half = std::llabs(c) / 2;
    return static_cast<int>(((p < 0) != (c < 0) ? p - half : p + half) / c);
}

QColor colorOf(std::uint32_t colorref)
{
    // The packed colour holds red in the low byte, green in the next and blue in bits 16 to 23.
    return {config::colorRed(colorref), config::colorGreen(colorref), config::colorBlue(colorref)};
}

std::uint32_t colorrefOf(const QColor& color)
{
    // Alpha is dropped; pure blue (0, 0, 255) packs to 0xFF0000.
    return std::uint32_t(color.red()) | std::uint32_t(color.green()) << 8 |
           std::uint32_t(color.blue()) << 16;
}

// "&Horizontal offset:" -> "Horizontal offset"
QString plainLabel(const QString& text)
{
    // Every '&' is removed, not just a leading one, and then trailing colons and spaces are
    // chopped one at a time.
    QString plain = text;
    plain.remove(u'&');
    while (plain.endsWith(u':') || plain.endsWith(u' ')) {
        plain.chop(1);
    }
    return plain;
}

// A translated filter line whose patterns Qt can read ("JPEG (*.jpg *.jpeg)").
QString filterLine(const char* english, const QString& patterns)
{
    // A translation may carry its own pattern list in parentheses. The text is cut at the last "
    // (" and Qt's space-separated list is put in its place. "Tagged Image File Format
    // (*.tif;*.tiff)" becomes "Tagged Image File Format (*.tif *.tiff)". Text starting with " ("
    // is kept whole.
    QString text = IDS(english);
    const qsizetype open = text.lastIndexOf(QStringLiteral(" ("));
    if (open > 0) {
        text.truncate(open);
    }
    return QStringLiteral("%1 (%2)").arg(text, patterns);
}

// The first word of a face name, as the font acceptance test takes it.
QString firstWordOf(const QString& face)
{
    // Leading spaces are skipped; "Courier New" gives "courier".
    return face.section(u' ', 0, 0, QString::SectionSkipEmpty).toLower();
}

} // namespace

CEditTemplateUI::CEditTemplateUI(QWidget* parent, const AppEnv& env, QString templateName,
                                 QString pageImagePath)
    : QDialog(parent), m_ui(std::make_unique<Ui::CEditTemplateUI>()), m_env(env),
      m_templateName(std::move(templateName)), m_pageImagePath(std::move(pageImagePath))
{
    m_ui->setupUi(this);
    setWindowTitle(IDS("Edit Template"));
    m_ui->title_label->setText(IDS("Template: %1").arg(m_templateName));
    QFont titleFont = m_ui->title_label->font();
    titleFont.setBold(true);
    m_ui->title_label->setFont(titleFont);
    m_ui->save_status_label->hide();
    m_ui->close_btn->setDefault(false);
    m_ui->close_btn->setAutoDefault(false);

    // The preview context carries what `DoWatermark` needs to draw this template at the screen's
    // resolution.
    m_preview.templateFolder = m_env.templateFolder;
    m_preview.templateName = m_templateName;
    m_preview.dpiY = m_env.dpiY;
    m_preview.imageScaleFactor = m_env.imageScaleFactor;

    setUpControls();
    connectControls();

    m_resizeTimer.setSingleShot(true);
    m_resizeTimer.setInterval(kResizeRedrawMs);
    connect(&m_resizeTimer, &QTimer::timeout, this, &CEditTemplateUI::redrawPreview);

    // The layer list is filled with its signals blocked, so the first layer is loaded here
    // explicitly. Without any layer, `m_layer` keeps its default values.
    LoadTemplateConf();
    if (m_ui->layers_combo->count() > 0) {
        config::LoadLayerConf(m_env.templateFolder, currentLayer(), m_layer);
    }
    UpdateCtrlsValues();
    m_ui->tab_watermark->setCurrentIndex(0);
    m_ui->text_content_edit->setFocus();

    // A missing sample page is reported once here; `redrawPreview` sets the same text when drawing
    // fails.
    if (!QFileInfo(m_pageImagePath).isFile()) {
        m_ui->pic_ctl->setPlaceholderText(IDS("The sample page cannot be shown."));
    }
    fitToScreen(this);
}

CEditTemplateUI::~CEditTemplateUI() = default;

QString CEditTemplateUI::CurrentTemplate() const
{
    return config::templateFilePath(m_env.templateFolder, m_templateName);
}

QString CEditTemplateUI::currentLayer() const
{
    return m_ui->layers_combo->currentText();
}

void CEditTemplateUI::setUpControls()
{
    setUpEntries();
    setUpLists();

    // Check-box fields are stored as 0 or 1.
    m_checks = {
        {m_ui->autoscaletext_option, &LayerSettings::ScaleTextWT},
        {m_ui->text_fill_color_option, &LayerSettings::BFillText},
        {m_ui->text_shadow_option, &LayerSettings::BAddShadow},
        {m_ui->text_edge_option, &LayerSettings::BDrawEdge},
        {m_ui->text_3d_option, &LayerSettings::B3DText},
        {m_ui->text_gradient_option, &LayerSettings::BGradientText},
        {m_ui->text_cover_option, &LayerSettings::BCoverImage},
        {m_ui->autoscaleimg_option, &LayerSettings::ScaleImgWT},
    };
    m_colors = {
        {m_ui->text_fill_color_btn, &LayerSettings::TextColor, IDS("Fill colour")},
        {m_ui->text_edge_color_btn, &LayerSettings::EdgeColor, IDS("Outline colour")},
        {m_ui->text_3d_color_btn, &LayerSettings::TDTextColor, IDS("3D colour")},
        {m_ui->text_gradient_begincolor_btn, &LayerSettings::GradientBeginColor,
         IDS("Gradient start colour")},
        {m_ui->text_gradient_endcolor_btn, &LayerSettings::GradientEndColor,
         IDS("Gradient end colour")},
    };
    // Colour swatches are one text line tall and two wide.
    const int swatch = fontMetrics().height();
    for (const ColorButton& color : m_colors) {
        color.button->setIconSize(QSize(swatch * 2, swatch));
        color.button->setToolTip(color.accessibleName);
        color.button->setAccessibleName(color.accessibleName);
    }

    // The font size may be typed from 1 to `kMaxFontPoints` points, and the box is as wide as ten
    // digits.
    m_ui->fontsize_edit->setValidator(
        new QIntValidator(1, config::kMaxFontPoints, m_ui->fontsize_edit));
    m_ui->fontsize_edit->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00000")) *
                                         2);
    m_ui->img_path_edit->setPlaceholderText(IDS("No image"));
    for (auto [slider, field] :
         {std::pair{m_ui->text_transparency_slider, &LayerSettings::Transparency},
          std::pair{m_ui->img_transparency_slider, &LayerSettings::ImageTransparency}}) {
        // The opacity sliders have no typing box, so only their ranges come from the keys here.
        slider->setRange(keyOf(field).entryMinimum, keyOf(field).entryMaximum);
    }
    m_ui->remove_img_path_btn->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete"), QIcon()));
    m_ui->layers_opt_btn->setIcon(
        QIcon::fromTheme(QStringLiteral("open-menu-symbolic"),
                         QIcon::fromTheme(QStringLiteral("application-menu"))));
    setUpAccessibility();

    // The pages scroll only vertically: the tabs are as wide as the widest page.
    int width = 0;
    // Each page's width is its content's hint plus a vertical scroll bar, so showing the bar never
    // forces horizontal scrolling.
    for (QScrollArea* page : {m_ui->text_tab_scroll, m_ui->image_tab_scroll}) {
        width = std::max(width, page->widget()->minimumSizeHint().width() +
                                    page->verticalScrollBar()->sizeHint().width());
    }
    m_ui->text_tab_scroll->setMinimumWidth(width);
    m_ui->image_tab_scroll->setMinimumWidth(width);
}

void CEditTemplateUI::setUpEntries()
{
    Ui::CEditTemplateUI& ui = *m_ui;
    // Entry ranges: what may be typed. The add and sub buttons are not held
    // to them.
    m_entries = {
        {ui.text_pos_hor_offset_edit, &LayerSettings::OffsetH, nullptr,
         ui.text_pos_hor_offset_add_btn, ui.text_pos_hor_offset_sub_btn,
         IDS("Text horizontal offset")},
        {ui.text_pos_ver_offset_edit, &LayerSettings::OffsetV, nullptr,
         ui.text_pos_ver_offset_add_btn, ui.text_pos_ver_offset_sub_btn,
         IDS("Text vertical offset")},
        {ui.text_rotation_edit, &LayerSettings::Rotation, ui.text_rotation_slider, nullptr, nullptr,
         IDS("Text rotation in degrees")},
        {ui.text_shadow_hor_offset_edit, &LayerSettings::ShadowH, nullptr,
         ui.text_shadow_hor_offset_add_btn, ui.text_shadow_hor_offset_sub_btn,
         IDS("Shadow horizontal offset")},
        {ui.text_shadow_ver_offset_edit, &LayerSettings::ShadowV, nullptr,
         ui.text_shadow_ver_offset_add_btn, ui.text_shadow_ver_offset_sub_btn,
         IDS("Shadow vertical offset")},
        {ui.text_shadow_blur_edit, &LayerSettings::ShadowBR, nullptr, ui.text_shadow_blur_add_btn,
         ui.text_shadow_blur_sub_btn, IDS("Shadow blur")},
        {ui.text_shadow_alpha_edit, &LayerSettings::ShadowAlpha, nullptr,
         ui.text_shadow_alpha_add_btn, ui.text_shadow_alpha_sub_btn, IDS("Shadow opacity")},
        {ui.text_edge_alpha_edit, &LayerSettings::EdgeAlpha, nullptr, ui.text_edge_alpha_add_btn,
         ui.text_edge_alpha_sub_btn, IDS("Outline opacity")},
        {ui.text_3d_offset_edit, &LayerSettings::TDTextOffset, nullptr, ui.text_3d_offset_add_btn,
         ui.text_3d_offset_sub_btn, IDS("3D depth")},
        {ui.img_size_edit, &LayerSettings::ImgSizePercent, ui.img_size_slider, nullptr, nullptr,
         IDS("Image size in percent")},
        {ui.img_pos_hor_offset_edit, &LayerSettings::ImageOffsetH, nullptr,
         ui.img_pos_hor_offset_add_btn, ui.img_pos_hor_offset_sub_btn,
         IDS("Image horizontal offset")},
        {ui.img_pos_ver_offset_edit, &LayerSettings::ImageOffsetV, nullptr,
         ui.img_pos_ver_offset_add_btn, ui.img_pos_ver_offset_sub_btn,
         IDS("Image vertical offset")},
        {ui.img_rotation_edit, &LayerSettings::ImageRotation, ui.img_ratation_slider, nullptr,
         nullptr, IDS("Image rotation in degrees")},
    };
    for (const IntEntry& entry : m_entries) {
        const config::LayerKey& key = keyOf(entry.field);
        // The validator makes `hasAcceptableInput` reject out-of-range text; the event filter
        // restores the stored value on focus-out.
        entry.edit->setValidator(new QIntValidator(key.entryMinimum, key.entryMaximum, entry.edit));
        entry.edit->installEventFilter(this);
        entry.edit->setAccessibleName(entry.accessibleName);
        if (entry.slider != nullptr) {
            entry.slider->setRange(key.entryMinimum, key.entryMaximum);
            entry.slider->setAccessibleName(entry.accessibleName);
        }
        if (entry.add != nullptr) {
            entry.add->setAccessibleName(IDS("Increase %1").arg(entry.accessibleName));
            entry.sub->setAccessibleName(IDS("Decrease %1").arg(entry.accessibleName));
            entry.add->setToolTip(entry.add->accessibleName());
            entry.sub->setToolTip(entry.sub->accessibleName());
            // Holding an add or sub button steps repeatedly.
            entry.add->setAutoRepeat(true);
            entry.sub->setAutoRepeat(true);
        }
    }
}

void CEditTemplateUI::setUpLists()
{
    const char* const positions[] = {"Top Left",    "Top Center",    "Top Right",
                                     "Center Left", "Center Center", "Center Right",
                                     "Bottom Left", "Bottom Center", "Bottom Right"};
    // The nine positions are added in order, so row r stands for value r (`firstValue` 0).
    for (QComboBox* combo : {m_ui->text_pos_combo, m_ui->img_pos_combo}) {
        for (const char* position : positions) {
            combo->addItem(IDS(position));
        }
    }
    const config::LayerKey& edgeWidth = keyOf(&LayerSettings::EdgeLineThickness);
    // One row per width in the entry range. With `firstValue` 1, row 0 stores width 1.
    for (int width = edgeWidth.entryMinimum; width <= edgeWidth.entryMaximum; ++width) {
        m_ui->text_edge_linewidth_combo->addItem(QString::number(width));
    }
    for (const char* direction :
         {"Up and left", "Up and right", "Down and left", "Down and right"}) {
        m_ui->text_3d_pos_combo->addItem(IDS(direction));
    }
    m_ui->text_covercolor_combo->addItem(IDS("Outlines"));
    m_ui->text_covercolor_combo->addItem(IDS("Filled text"));

    // `firstValue` converts between rows and stored values: row = value - firstValue when loading,
    // value = row + firstValue when chosen.
    m_lists = {
        {m_ui->text_pos_combo, &LayerSettings::Location, 0},
        {m_ui->img_pos_combo, &LayerSettings::ImageLocation, 0},
        {m_ui->text_edge_linewidth_combo, &LayerSettings::EdgeLineThickness, 1},
        {m_ui->text_3d_pos_combo, &LayerSettings::TDTextPos, 0},
        {m_ui->text_covercolor_combo, &LayerSettings::coverImgMethod, 0},
    };
}

void CEditTemplateUI::setUpAccessibility()
{
    // Labels shared by several rows get names that tell them apart.
    m_ui->text_transparency_slider->setAccessibleName(IDS("Text opacity"));
    m_ui->img_transparency_slider->setAccessibleName(IDS("Image opacity in percent"));
    m_ui->text_edge_linewidth_combo->setAccessibleName(IDS("Outline width"));
    m_ui->text_3d_pos_combo->setAccessibleName(IDS("3D direction"));
    m_ui->text_covercolor_combo->setAccessibleName(IDS("Repeated text drawn as"));
    m_ui->text_pos_combo->setAccessibleName(IDS("Text position"));
    m_ui->img_pos_combo->setAccessibleName(IDS("Image position"));
    m_ui->fontname_edit->setAccessibleName(plainLabel(m_ui->fontname_label->text()));
    m_ui->fontsize_edit->setAccessibleName(plainLabel(m_ui->fontsize_label->text()));
    m_ui->img_path_edit->setAccessibleName(plainLabel(m_ui->img_path_label->text()));
    m_ui->text_content_edit->setAccessibleName(plainLabel(m_ui->text_content_label->text()));
    m_ui->layers_combo->setAccessibleName(plainLabel(m_ui->layers_label->text()));
    m_ui->pic_ctl->setAccessibleName(IDS("Preview"));
    m_ui->remove_img_path_btn->setAccessibleName(IDS("Remove the image"));
    m_ui->text_tab_scroll->setAccessibleName(plainLabel(m_ui->tab_watermark->tabText(0)));
    m_ui->image_tab_scroll->setAccessibleName(plainLabel(m_ui->tab_watermark->tabText(1)));
}

void CEditTemplateUI::connectControls()
{
    for (const IntEntry& entry : m_entries) {
        // The lambdas keep references to elements of these tables. The tables must not be resized
        // or refilled after this point, or the references dangle.
        connect(entry.edit, &QLineEdit::textEdited, this, [this, &entry] { onEntryEdited(entry); });
        if (entry.slider != nullptr) {
            connect(entry.slider, &QSlider::valueChanged, this,
                    [this, &entry](int value) { onSliderMoved(entry, value); });
        }
        if (entry.add != nullptr) {
            connect(entry.add, &QToolButton::clicked, this, [this, &entry] { onStep(entry, +1); });
            connect(entry.sub, &QToolButton::clicked, this, [this, &entry] { onStep(entry, -1); });
        }
    }
    for (const CheckOption& option : m_checks) {
        connect(option.box, &QCheckBox::toggled, this,
                [this, &option](bool on) { onCheckToggled(option, on); });
    }
    for (const ListChoice& list : m_lists) {
        // `activated` is emitted only on a user choice, not on `setCurrentIndex`, so loading a
        // layer does not save it.
        connect(list.combo, &QComboBox::activated, this,
                [this, &list](int row) { onListChosen(list, row); });
    }
    for (const ColorButton& color : m_colors) {
        connect(color.button, &QPushButton::clicked, this,
                [this, &color] { onColorClicked(color); });
    }
    // The two opacity sliders are handled apart because they have no typing box in `m_entries`.
    connect(m_ui->text_transparency_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_updating) {
            m_layer.Transparency = value;
            SaveCurLayer();
        }
    });
    connect(m_ui->img_transparency_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_updating) {
            m_layer.ImageTransparency = value;
            SaveCurLayer();
        }
    });
    // `textEdited` is not emitted by `setText`, so loading text needs no `m_updating` check here.
    connect(m_ui->text_content_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_layer.textContent = text;
        SaveCurLayer();
    });
    connect(m_ui->fontsize_edit, &QLineEdit::textEdited, this, &CEditTemplateUI::onFontSizeEdited);
    connect(m_ui->choose_font_btn, &QPushButton::clicked, this, &CEditTemplateUI::onChooseFont);
    connect(m_ui->browse_img_path_btn, &QPushButton::clicked, this,
            &CEditTemplateUI::onBrowseImage);
    connect(m_ui->remove_img_path_btn, &QPushButton::clicked, this,
            &CEditTemplateUI::onRemoveImage);
    connect(m_ui->layers_combo, &QComboBox::currentIndexChanged, this,
            &CEditTemplateUI::onLayerSelected);
    connect(m_ui->layers_opt_btn, &QPushButton::clicked, this, &CEditTemplateUI::showLayerMenu);
    connect(m_ui->tab_watermark, &QTabWidget::currentChanged, this, &CEditTemplateUI::onTabChanged);
    connect(m_ui->close_btn, &QPushButton::clicked, this, &CEditTemplateUI::accept);
    connect(&m_saver, &LayerSaver::saved, this,
            [this](bool ok, const QString& reason) { showSaveResult(ok, reason); });
    // A resize does both: an immediate throttled redraw and a restart of the delayed final one.
    connect(m_ui->pic_ctl, &TemplatePreviewCanvas::resized, this, [this] {
        m_resizeTimer.start();
        RePaint();
    });
}

void CEditTemplateUI::LoadTemplateConf()
{
    // Blocking keeps clearing and refilling from calling `onLayerSelected`, which would flush and
    // load a layer for each change.
    const QSignalBlocker block(m_ui->layers_combo);
    m_ui->layers_combo->clear();
    bool listed = false;
    const QStringList layers =
        config::readTemplateLayerNames(m_env.templateFolder, m_templateName, &listed);
    // A missing template is only logged; the list then shows whatever names were returned,
    // possibly none.
    if (!listed) {
        support::LogToFile(support::kLogError, "template not exist, %s",
                           qUtf8Printable(CurrentTemplate()));
    }
    m_ui->layers_combo->addItems(layers);
    m_ui->layers_combo->setCurrentIndex(layers.isEmpty() ? -1 : 0);
    // Without a layer there is nothing to edit or save.
    m_ui->tab_watermark->setEnabled(!layers.isEmpty());
}

void CEditTemplateUI::UpdateCtrlsValues()
{
    // Setting sliders and boxes emits `valueChanged` and `toggled`. Without the flag each handler
    // would write back and save every loaded value.
    m_updating = true;
    const LayerSettings& s = m_layer;
    m_ui->text_content_edit->setText(s.textContent);
    m_ui->fontname_edit->setText(s.Font.faceName());
    const double dpiY = m_env.dpiY > 0 ? m_env.dpiY : 96.0;
    // A negative `lfHeight` is a pixel height. At 96 DPI, -16 gives 0.5 + 16 * 72 / 96 = 12.5,
    // truncated to 12 points.
    m_ui->fontsize_edit->setText(
        QString::number(static_cast<int>(0.5 - s.Font.lfHeight * 72.0 / dpiY)));
    for (const IntEntry& entry : m_entries) {
        entry.edit->setText(QString::number(s.*entry.field));
        if (entry.slider != nullptr) {
            entry.slider->setValue(s.*entry.field);
        }
    }
    for (const CheckOption& option : m_checks) {
        option.box->setChecked(s.*option.field != 0);
    }
    for (const ListChoice& list : m_lists) {
        const int row = s.*list.field - list.firstValue;
        // A stored value outside the list selects no row rather than a wrong one.
        list.combo->setCurrentIndex(row >= 0 && row < list.combo->count() ? row : -1);
    }
    for (const ColorButton& color : m_colors) {
        UpdateColorCtrl(color.button, s.*color.field);
    }
    m_ui->text_transparency_slider->setValue(s.Transparency);
    m_ui->img_transparency_slider->setValue(s.ImageTransparency);
    m_ui->img_path_edit->setText(s.ImagePathName);
    m_ui->img_path_edit->setCursorPosition(0);
    // The remove button shows only for paths longer than one character.
    m_ui->remove_img_path_btn->setVisible(s.ImagePathName.size() > 1);
    m_updating = false;
}

void CEditTemplateUI::SaveCurLayer()
{
    // With no layer there is nothing to save and no redraw.
    if (m_ui->layers_combo->count() == 0) {
        return;
    }
    // The file is written on the saver's thread (an atomic replace with a
    // sync to disk takes longer than a slider step); the preview is drawn
    // from the editor's copy meanwhile.
    m_saver.save(m_env.templateFolder, currentLayer(), m_layer);
    redrawPreview();
}

bool CEditTemplateUI::flushSaves()
{
    // Waits for queued writes and shows their outcome; callers may ignore the returned flag.
    const Result<> saved = m_saver.flush();
    showSaveResult(saved.ok(), saved.reason());
    return saved.ok();
}

void CEditTemplateUI::redrawPreview()
{
    TemplatePreviewCanvas* canvas = m_ui->pic_ctl;
    // Nothing is drawn into an empty or hidden canvas. The timer started in `showEvent` draws once
    // the window is up.
    if (canvas->pictureRect().width() <= 0 || canvas->pictureRect().height() <= 0 ||
        !canvas->isVisible()) {
        return;
    }
    render::LayerInMemory current;
    // The renderer gets the editor's unsaved settings for the current layer; without a layer, an
    // empty `LayerInMemory` goes instead.
    if (m_ui->layers_combo->count() > 0) {
        current = {currentLayer(), &m_layer};
    }
    const int result = render::DoWatermark(m_preview, render::kPaintToTarget, m_pageImagePath,
                                           QString(), canvas, current);
    // A result of 0 means drawn. `m_previewDrawn` later makes closing delete the temporary preview
    // folder.
    if (result == 0) {
        m_previewDrawn = true;
    } else {
        canvas->setPlaceholderText(IDS("The sample page cannot be shown."));
    }
}

void CEditTemplateUI::RePaint()
{
    // The first call finds the timer invalid and draws. With resizes at 0, 200 and 600 ms, draws
    // happen at 0 and 600, plus the timer's draw 100 ms after the last.
    if (m_lastRePaint.isValid() && m_lastRePaint.elapsed() <= kRePaintPeriodMs) {
        return;
    }
    m_lastRePaint.start();
    redrawPreview();
}

void CEditTemplateUI::showSaveResult(bool ok, const QString& reason)
{
    // Shown in the window, not in a message box, so a slider drag is not
    // interrupted; closing tells the user again if the last save failed.
    m_lastSaveFailed = !ok;
    if (ok) {
        m_ui->save_status_label->hide();
        return;
    }
    m_ui->save_status_label->setText(IDS("Your changes cannot be saved: %1").arg(reason));
    m_ui->save_status_label->show();
}

void CEditTemplateUI::onEntryEdited(const IntEntry& entry)
{
    if (m_updating || !entry.edit->hasAcceptableInput()) {
        // `hasAcceptableInput` is false for intermediate text, so the stored value stays until the
        // text is complete.
        return; // half-typed ("-", a number below the range): nothing to store yet
    }
    const int value = entry.edit->text().toInt();
    m_layer.*entry.field = value;
    if (entry.slider != nullptr) {
        // Blocked so the slider's `valueChanged` does not call `onSliderMoved`, which would set
        // the text and save a second time.
        const QSignalBlocker block(entry.slider);
        entry.slider->setValue(value);
    }
    SaveCurLayer();
}

void CEditTemplateUI::onSliderMoved(const IntEntry& entry, int value)
{
    if (m_updating) {
        return;
    }
    m_layer.*entry.field = value;
    // `setText` does not emit `textEdited`, so this does not loop back into `onEntryEdited`.
    entry.edit->setText(QString::number(value));
    SaveCurLayer();
}

bool CEditTemplateUI::eventFilter(QObject* watched, QEvent* event)
{
    // An entry left half-typed or out of range shows the stored value again.
    if (event->type() == QEvent::FocusOut) {
        for (const IntEntry& entry : m_entries) {
            if (entry.edit == watched && !entry.edit->hasAcceptableInput()) {
                entry.edit->setText(QString::number(m_layer.*entry.field));
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CEditTemplateUI::onStep(const IntEntry& entry, int delta)
{
    // Steps from the stored value, not from the typed text, so a half-typed entry is overwritten.
    UpdateEditText(entry, m_layer.*entry.field + delta);
}

void CEditTemplateUI::UpdateEditText(const IntEntry& entry, int value)
{
    m_layer.*entry.field = value;
    entry.edit->setText(QString::number(value));
    SaveCurLayer();
}

void CEditTemplateUI::onCheckToggled(const CheckOption& option, bool on)
{
    if (m_updating) {
        return;
    }
    // Written before the 3D check below so both changes go out in one save.
    m_layer.*option.field = on ? 1 : 0;
    // The extrusion is drawn behind filled glyphs only.
    if (option.box == m_ui->text_3d_option && on && !m_ui->text_fill_color_option->isChecked()) {
        m_layer.BFillText = 1;
        // The flag stops the fill box's `toggled` handler from saving separately.
        m_updating = true;
        m_ui->text_fill_color_option->setChecked(true);
        m_updating = false;
    }
    SaveCurLayer();
}

void CEditTemplateUI::onListChosen(const ListChoice& list, int row)
{
    // Row -1 (no selection) is ignored.
    if (m_updating || row < 0) {
        return;
    }
    m_layer.*list.field = row + list.firstValue;
    SaveCurLayer();
}

void CEditTemplateUI::onColorClicked(const ColorButton& color)
{
    const QColor current = colorOf(m_layer.*color.field);
    std::optional<QColor> chosen;
    if (colorChooser()) {
        chosen = colorChooser()(this, current);
    } else {
        const QColor picked = QColorDialog::getColor(current, this, color.accessibleName);
        if (picked.isValid()) {
            chosen = picked;
        }
    }
    if (!chosen) {
        return;
    }
    // The button's swatch is repainted from the stored value, so it shows exactly what was saved.
    m_layer.*color.field = colorrefOf(*chosen);
    UpdateColorCtrl(color.button, m_layer.*color.field);
    SaveCurLayer();
}

void CEditTemplateUI::UpdateColorCtrl(QPushButton* button, std::uint32_t colorref)
{
    // The pixmap is made in device pixels to stay sharp on high-DPI screens. The border is drawn
    // one pixel inside, in the window text colour.
    QPixmap swatch(button->iconSize() * button->devicePixelRatioF());
    swatch.setDevicePixelRatio(button->devicePixelRatioF());
    swatch.fill(colorOf(colorref));
    QPainter painter(&swatch);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(QRectF(QPointF(0, 0), button->iconSize()).adjusted(0, 0, -1, -1));
    painter.end();
    button->setIcon(QIcon(swatch));
}

void CEditTemplateUI::onFontSizeEdited()
{
    if (m_updating || !m_ui->fontsize_edit->hasAcceptableInput()) {
        return;
    }
    const int points = m_ui->fontsize_edit->text().toInt();
    // Screen pixels are square here: the horizontal resolution is the vertical one.
    m_layer.Font.lfHeight = config::fontHeightForPoints(points, m_env.dpiY);
    SaveCurLayer();
}

void CEditTemplateUI::onChooseFont()
{
    const double dpiY = m_env.dpiY > 0 ? m_env.dpiY : 96.0;
    QFont current(m_layer.Font.faceName());
    // The point size is at least 1, and the weight is clamped to QFont's 1 to 1000.
    current.setPointSizeF(std::max(1.0, std::abs(m_layer.Font.lfHeight) * 72.0 / dpiY));
    current.setWeight(QFont::Weight(std::clamp(m_layer.Font.lfWeight, 1, 1000)));
    current.setItalic(m_layer.Font.lfItalic != 0);
    current.setUnderline(m_layer.Font.lfUnderline != 0);
    current.setStrikeOut(m_layer.Font.lfStrikeOut != 0);

    std::optional<QFont> chosen;
    if (fontChooser()) {
        chosen = fontChooser()(this, current);
    } else {
        bool ok = false;
        const QFont picked = QFontDialog::getFont(&ok, current, this, IDS("Choose Font"));
        if (ok) {
            chosen = picked;
        }
    }
    if (!chosen) {
        return;
    }
    const QString face = chosen->family();
    // Faces without a matching TrueType file are refused before anything is stored.
    if (!render::IsTtfFontAvailable(face)) {
        CMsgWnd::MessageBox(
            this, IDS("Choose Font"),
            IDS("The font \"%1\" cannot be used for watermarks: no TrueType font file (.ttf) "
                "whose name contains \"%2\" was found in the font folders. Please choose another "
                "font.")
                .arg(face, firstWordOf(face)),
            false);
        return;
    }
    // A font sized in pixels reports no point size; 12 points is used then.
    const double points = chosen->pointSizeF() > 0 ? chosen->pointSizeF() : 12.0;
    config::LogFont font = m_layer.Font; // keeps character set and precision bytes
    // Tenths of a point scaled to pixels: 12 points at 96 DPI gives `mulDiv(120, 96, 720)` = 16,
    // stored as -16, which `UpdateCtrlsValues` shows again as 12.
    font.lfHeight = -mulDiv(static_cast<int>(std::lround(points * 10)),
                            static_cast<int>(std::lround(dpiY)), 720);
    font.lfWidth = 0;
    font.lfEscapement = 0;
    font.lfOrientation = 0;
    font.lfWeight = chosen->weight();
    font.lfItalic = chosen->italic() ? 1 : 0;
    font.lfUnderline = chosen->underline() ? 1 : 0;
    font.lfStrikeOut = chosen->strikeOut() ? 1 : 0;
    font.setFaceName(face);
    m_layer.Font = font;

    m_updating = true;
    m_ui->fontname_edit->setText(font.faceName());
    // The box shows whole points, truncated: 10.5 points shows 10.
    m_ui->fontsize_edit->setText(QString::number(static_cast<int>(points * 10) / 10));
    m_updating = false;
    SaveCurLayer();
}

QString CEditTemplateUI::imageFileFilter()
{
    // Qt's file dialog separates filter lines with ";;".
    return QStringList{
        filterLine("All Supported Files",
                   QStringLiteral("*.jpg *.jpeg *.png *.bmp *.tif *.tiff *.gif *.heic *.heif")),
        filterLine("Joint Photographic Experts (*.jpg)", QStringLiteral("*.jpg *.jpeg")),
        filterLine("Windows Bitmap Image (*.bmp)", QStringLiteral("*.bmp")),
        filterLine("Portable Network Graphics (*.png)", QStringLiteral("*.png")),
        filterLine("Tagged Image File Format (*.tif;*.tiff)", QStringLiteral("*.tif *.tiff")),
        filterLine("High Efficiency Image File Format (*.heic;*.heif)",
                   QStringLiteral("*.heic *.heif")),
    }
        .join(QStringLiteral(";;"));
}

void CEditTemplateUI::onBrowseImage()
{
    QString path;
    if (fileChooser()) {
        path = fileChooser()(this, imageFileFilter());
    } else {
        // The dialog opens in the current image's folder, if there is one.
        const QString start = m_layer.ImagePathName.isEmpty()
                                  ? QString()
                                  : QFileInfo(m_layer.ImagePathName).absolutePath();
        path = QFileDialog::getOpenFileName(this, IDS("Choose Image"), start, imageFileFilter());
    }
    if (path.isEmpty()) {
        return;
    }
    // A file the renderers cannot read would silently draw nothing.
    if (!QImageReader(path).canRead()) {
        CMsgWnd::MessageBox(this, IDS("Choose Image"),
                            IDS("The image \"%1\" cannot be read. Please choose another file.")
                                .arg(QFileInfo(path).fileName()),
                            false);
        return;
    }
    // The absolute path is stored so it does not depend on the working folder.
    m_layer.ImagePathName = QFileInfo(path).absoluteFilePath();
    m_ui->img_path_edit->setText(m_layer.ImagePathName);
    m_ui->img_path_edit->setCursorPosition(0);
    m_ui->remove_img_path_btn->setVisible(true);
    SaveCurLayer();
}

void CEditTemplateUI::onRemoveImage()
{
    m_layer.ImagePathName.clear();
    // Removing the image also resets its size to 100 percent and clears the stored dimensions.
    m_layer.ImgSizePercent = 100;
    m_layer.ImageWidth = 0;
    m_layer.ImageHeight = 0;
    m_updating = true;
    m_ui->img_path_edit->clear();
    m_ui->img_size_edit->setText(QStringLiteral("100"));
    m_ui->img_size_slider->setValue(100);
    m_updating = false;
    m_ui->browse_img_path_btn->setFocus();
    m_ui->remove_img_path_btn->hide();
    SaveCurLayer();
}

void CEditTemplateUI::onLayerSelected(int row)
{
    // Row -1 comes from a cleared list.
    if (row < 0) {
        return;
    }
    // The previous layer was saved at its last change; let that write end.
    flushSaves();
    // The settings are loaded by the name in the chosen row, replacing all of `m_layer`.
    config::LoadLayerConf(m_env.templateFolder, m_ui->layers_combo->itemText(row), m_layer);
    UpdateCtrlsValues();
    redrawPreview();
}

void CEditTemplateUI::onTabChanged(int index)
{
    // Keyboard users stay on the tab bar; a click goes on into the page.
    if (m_ui->tab_watermark->tabBar()->hasFocus()) {
        return;
    }
    (index == 0 ? static_cast<QWidget*>(m_ui->text_content_edit)
                : static_cast<QWidget*>(m_ui->img_path_edit))
        ->setFocus();
}

void CEditTemplateUI::showLayerMenu()
{
    QMenu* menu =
        loadMenuFile(m_env.programFolder + QStringLiteral("/menus/templatelayermenu.xml"), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (menu->actions().isEmpty()) {
        // Without its menu file (logged by the reader) the commands stay reachable.
        const std::pair<const char*, const char*> items[] = {
            {"menu_addnewlayer", "Add New Layer"},
            {"menu_renamelayer", "Rename Layer"},
            {"menu_deletelayer", "Delete Layer"},
        };
        for (const auto& [name, text] : items) {
            menu->addAction(IDS(text))->setObjectName(QString::fromLatin1(name));
        }
    }
    const int rows = m_ui->layers_combo->count();
    for (QAction* action : menu->actions()) {
        const QString name = action->objectName();
        // Deletion needs at least two layers, so the last one stays; renaming needs any layer.
        if (name == u"menu_deletelayer") {
            action->setEnabled(rows > 1);
        } else if (name == u"menu_renamelayer") {
            action->setEnabled(rows > 0);
        }
        // The name is captured by value, and the command is chosen by object name, so menu files
        // decide only text and order.
        connect(action, &QAction::triggered, this, [this, name] { onLayerMenuCommand(name); });
    }
    menu->popup(m_ui->layers_opt_btn->mapToGlobal(QPoint(0, m_ui->layers_opt_btn->height())));
}

void CEditTemplateUI::onLayerMenuCommand(const QString& itemName)
{
    if (itemName == u"menu_addnewlayer") {
        AddNewLayer();
    } else if (itemName == u"menu_renamelayer") {
        RenameLayer();
    } else if (itemName == u"menu_deletelayer") {
        DeleteLayer();
    }
}

QStringList CEditTemplateUI::layerNames() const
{
    QStringList names;
    for (int i = 0; i < m_ui->layers_combo->count(); ++i) {
        names << m_ui->layers_combo->itemText(i);
    }
    return names;
}

void CEditTemplateUI::selectLayerRow(int row)
{
    const QSignalBlocker block(m_ui->layers_combo);
    m_ui->layers_combo->setCurrentIndex(row);
}

void CEditTemplateUI::AddNewLayer()
{
    flushSaves();
    const QString folder = m_env.templateFolder;
    // The validator returns an empty string for an acceptable name and the reason otherwise.
    const auto validator = [folder](const QString& name) {
        const Result<QString> checked = config::checkNewLayerName(folder, name);
        return checked ? QString() : checked.reason();
    };
    // Only a result of 1 goes on; any other ends the command without changes.
    if (CNewTemplateUI::NewWnd(this, IDS("Add New Layer"), IDS("Layer name:"), QString(),
                               layerNames(), true, validator) != 1) {
        return;
    }
    // The new layer is created from the current settings and then loaded back from its file.
    const Result<QString> added = config::addTemplateLayer(
        folder, m_templateName, CNewTemplateUI::GetInputedNewContent(), m_layer);
    if (!added) {
        CMsgWnd::MessageBox(this, IDS("Add New Layer"), added.reason(), false);
        return;
    }
    m_ui->layers_combo->addItem(added.value());
    // Signals are blocked so the explicit load below is the only one.
    selectLayerRow(m_ui->layers_combo->count() - 1);
    m_ui->tab_watermark->setEnabled(true);
    config::LoadLayerConf(folder, added.value(), m_layer);
    UpdateCtrlsValues();
    // Saving writes the freshly loaded layer and redraws the preview with it.
    SaveCurLayer();
}

void CEditTemplateUI::RenameLayer()
{
    flushSaves();
    const int row = m_ui->layers_combo->currentIndex();
    if (row < 0) {
        return;
    }
    const QString oldName = currentLayer();
    const QString folder = m_env.templateFolder;
    const auto validator = [folder](const QString& name) {
        const Result<QString> checked = config::checkNewLayerName(folder, name);
        return checked ? QString() : checked.reason();
    };
    if (CNewTemplateUI::NewWnd(this, IDS("Rename Layer"), IDS("New layer name:"), oldName,
                               layerNames(), true, validator) != 1) {
        return;
    }
    const Result<QString> renamed = config::renameTemplateLayer(
        folder, m_templateName, oldName, CNewTemplateUI::GetInputedNewContent());
    if (!renamed) {
        CMsgWnd::MessageBox(this, IDS("Rename Layer"), renamed.reason(), false);
        return;
    }
    const QSignalBlocker block(m_ui->layers_combo);
    // Only the shown name changes; `m_layer` and the selection stay as they were.
    m_ui->layers_combo->setItemText(row, renamed.value());
}

void CEditTemplateUI::DeleteLayer()
{
    flushSaves();
    // A template always keeps at least one layer.
    if (m_ui->layers_combo->count() <= 1) {
        return;
    }
    if (CMsgWnd::MessageBox(this, IDS("Delete"), IDS("Are you sure to delete this layer?"), true) !=
        1) {
        return;
    }
    const Result<> deleted =
        config::deleteTemplateLayer(m_env.templateFolder, m_templateName, currentLayer());
    if (!deleted) {
        CMsgWnd::MessageBox(this, IDS("Delete"), deleted.reason(), false);
        return;
    }
    {
        const QSignalBlocker block(m_ui->layers_combo);
        // After removal the first row is selected, and its layer is loaded below.
        m_ui->layers_combo->removeItem(m_ui->layers_combo->currentIndex());
        m_ui->layers_combo->setCurrentIndex(0);
    }
    config::LoadLayerConf(m_env.templateFolder, currentLayer(), m_layer);
    UpdateCtrlsValues();
    SaveCurLayer();
}

void CEditTemplateUI::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Starting the resize timer gives the first preview 100 ms after showing, once the canvas has
    // its size.
    m_resizeTimer.start();
}

void CEditTemplateUI::done(int result)
{
    // `done` is reached by accept, reject and closing, so `closeEditor` runs on every path;
    // `m_closing` makes later calls do nothing.
    closeEditor();
    QDialog::done(result);
}

void CEditTemplateUI::closeEditor()
{
    if (m_closing) {
        return;
    }
    m_closing = true;
    m_resizeTimer.stop();
    (void)m_saver.flush();
    if (m_ui->layers_combo->count() > 0) {
        const Result<> saved =
            config::saveEditorLayer(m_env.templateFolder, currentLayer(), m_layer);
        if (!saved) {
            CMsgWnd::MessageBox(this, IDS("Edit Template"),
                                IDS("Your changes cannot be saved: %1").arg(saved.reason()), false);
        }
    }
    // A failure to record the loaded template is only logged.
    if (!config::storeLoadedEditTemplate(m_env.profileFolder)) {
        support::LogToFile(support::kLogError, "cannot write %s",
                           qUtf8Printable(config::configIniPath(m_env.profileFolder)));
    }
    // Previews drawn before may show the template as it was.
    if (m_previewDrawn) {
        support::DeleteTmpPreviewFolder();
    }
}

void CEditTemplateUI::setColorChooserForTesting(ColorChooser chooser)
{
    // The chooser stays in effect for all editor windows until replaced; an empty one restores the
    // real dialog.
    colorChooser() = std::move(chooser);
}

void CEditTemplateUI::setFontChooserForTesting(FontChooser chooser)
{
    fontChooser() = std::move(chooser);
}

void CEditTemplateUI::setFileChooserForTesting(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

} // namespace ikm::app
