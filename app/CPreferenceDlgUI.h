#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class CPreferenceDlgUI;
}

namespace ikm::app {

// The preferences window: output folder and name rules, page selection.
// Saves preference.xml when the user confirms.
//
// OK and closing the window (frame, Escape) both save. Folder code 0 with
// name code 0 (the output would replace the source) is refused with a
// notice and the window stays open; a save that fails is shown, and the
// user chooses between staying and closing without saving.
class CPreferenceDlgUI : public QDialog
{
    Q_OBJECT
public:
    // Item data role of the folder and name rows that holds their code
    // ("outdir_type" / "outname_type").
    static constexpr int kCodeRole = Qt::UserRole + 1;

    CPreferenceDlgUI(QWidget* parent, QString profileFolder);
    ~CPreferenceDlgUI() override;

    // The selected rows' codes; 0 when nothing is selected.
    int GetOutputFolderType() const;
    int GetOutputNameType() const;

    // Tests: while set, the folder picker is not shown; the function gets the
    // start folder and answers the chosen folder (std::nullopt: cancelled).
    using FolderPicker = std::function<std::optional<QString>(const QString& startFolder)>;
    static void setFolderPickerForTests(FolderPicker picker);

public slots:
    void accept() override;
    void reject() override;

private:
    void LoadConfFromXml();
    // True when the window may close: saved, or the user gave up a failed save.
    bool SaveConfigToXml();
    bool saveAndClose();
    void BrowseOutputFolder();
    void updateEnabledRows();

    std::unique_ptr<Ui::CPreferenceDlgUI> m_ui;
    QString m_profileFolder;
};

} // namespace ikm::app
