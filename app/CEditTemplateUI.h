#pragma once

#include "app/AppEnv.h"
#include "app/LayerSaver.h"
#include "config/JobContext.h"
#include "config/LayerSettings.h"

#include <QColor>
#include <QDialog>
#include <QElapsedTimer>
#include <QFont>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace Ui {
class CEditTemplateUI;
}

namespace ikm::app {

// The template editor: the layers of one template, every setting of the
// current layer in a control, and a live preview of the whole template on a
// sample page image. Each change is written into the layer file at once, so
// the file always holds what the controls show.
class CEditTemplateUI : public QDialog
{
    Q_OBJECT
public:
    // `pageImagePath`: the sample page (the first page of the first source,
    // rasterised); the preview stays empty when it cannot be read.
    CEditTemplateUI(QWidget* parent, const AppEnv& env, QString templateName,
                    QString pageImagePath);
    ~CEditTemplateUI() override;

    // "<template folder>/<template>.xml"
    QString CurrentTemplate() const;
    // The layer whose values the controls show; empty when the template
    // lists none.
    QString currentLayer() const;
    // The editor's copy of the current layer.
    const config::LayerSettings& layerSettings() const { return m_layer; }
    bool previewDrawn() const { return m_previewDrawn; }

    // Fills the layer list from the template file and selects the first.
    void LoadTemplateConf();
    // Shows the editor's copy in every control.
    void UpdateCtrlsValues();
    // Saves the current layer (handed to the background writer) and redraws
    // the preview from the editor's copy.
    void SaveCurLayer();
    // Waits until the layer file holds the editor's copy; false (and the
    // user is told in the window) when it could not be written.
    bool flushSaves();
    // The preview alone (nothing changed): drawn at once.
    void redrawPreview();
    // Throttled redraw: at most once every 500 ms.
    void RePaint();

    // Layer menu commands, by the menu item's name.
    void onLayerMenuCommand(const QString& itemName);
    void AddNewLayer();
    void RenameLayer();
    void DeleteLayer();

    // The filter of the image file dialog.
    static QString imageFileFilter();

    // Tests: the colour, font and file dialogs are replaced by these
    // functions while set (std::nullopt / an empty path: cancelled).
    using ColorChooser = std::function<std::optional<QColor>(QWidget*, const QColor&)>;
    using FontChooser = std::function<std::optional<QFont>(QWidget*, const QFont&)>;
    using FileChooser = std::function<QString(QWidget*, const QString& filter)>;
    static void setColorChooserForTesting(ColorChooser chooser);
    static void setFontChooserForTesting(FontChooser chooser);
    static void setFileChooserForTesting(FileChooser chooser);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // An entry of integers, with its optional slider and add/sub buttons.
    // Its range is the field's in config/LayerKeys.h.
    struct IntEntry
    {
        QLineEdit* edit = nullptr;
        int config::LayerSettings::*field = nullptr;
        QSlider* slider = nullptr;
        QToolButton* add = nullptr;
        QToolButton* sub = nullptr;
        QString accessibleName;
    };
    struct CheckOption
    {
        QCheckBox* box = nullptr;
        int config::LayerSettings::*field = nullptr;
    };
    struct ListChoice
    {
        QComboBox* combo = nullptr;
        int config::LayerSettings::*field = nullptr;
        int firstValue = 0; // the value of row 0
    };
    struct ColorButton
    {
        QPushButton* button = nullptr;
        std::uint32_t config::LayerSettings::*field = nullptr;
        QString accessibleName;
    };

    void setUpControls();
    void setUpEntries();
    void setUpLists();
    void setUpAccessibility();
    void connectControls();

    void onEntryEdited(const IntEntry& entry);
    void onSliderMoved(const IntEntry& entry, int value);
    void onStep(const IntEntry& entry, int delta);
    void UpdateEditText(const IntEntry& entry, int value);
    void onCheckToggled(const CheckOption& option, bool on);
    void onListChosen(const ListChoice& list, int row);
    void onColorClicked(const ColorButton& color);
    void UpdateColorCtrl(QPushButton* button, std::uint32_t colorref);
    void onFontSizeEdited();
    void onChooseFont();
    void onBrowseImage();
    void onRemoveImage();
    void onLayerSelected(int row);
    void onTabChanged(int index);
    void showLayerMenu();

    void selectLayerRow(int row);
    QStringList layerNames() const;
    void showSaveResult(bool ok, const QString& reason);
    void closeEditor();

    std::unique_ptr<Ui::CEditTemplateUI> m_ui;
    AppEnv m_env;
    QString m_templateName;
    QString m_pageImagePath;
    config::LayerSettings m_layer = config::LayerSettings::editorStart();
    config::JobContext m_preview; // the renderer's copy for the preview

    std::vector<IntEntry> m_entries;
    std::vector<CheckOption> m_checks;
    std::vector<ListChoice> m_lists;
    std::vector<ColorButton> m_colors;

    bool m_updating = false; // controls being filled: their signals store nothing
    bool m_previewDrawn = false;
    bool m_closing = false;
    bool m_lastSaveFailed = false;
    LayerSaver m_saver;
    QTimer m_resizeTimer;        // one redraw after the last size change
    QElapsedTimer m_lastRePaint; // invalid until the first throttled redraw
};

} // namespace ikm::app
