#pragma once

#include "app/AppEnv.h"
#include "shell/SourceList.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

class QAction;
class QActionGroup;
class QDialog;
class QLabel;
class QMenu;

namespace Ui {
class CMainDlgUI;
}

namespace ikm::config {
class TemplateCatalogue;
}

namespace ikm::engine {
struct FileReport;
}

namespace ikm::shell {
class BatchRun;
class UpdateCheck;
} // namespace ikm::shell

namespace ikm::app {

class SourceListModel;

// The main window: the source file list, the template list, the toolbar
// commands, the batch run and the main menu.
class CMainDlgUI : public QMainWindow
{
    Q_OBJECT
public:
    explicit CMainDlgUI(const AppEnv& env, QWidget* parent = nullptr);
    ~CMainDlgUI() override;

    const AppEnv& env() const { return m_env; }
    shell::SourceList& sourceList() { return *m_list; }
    SourceListModel& sourceModel() { return *m_model; }
    shell::BatchRun& batchRun() { return *m_run; }
    config::TemplateCatalogue& catalogue() { return *m_catalogue; }

    // Files given on the command line or dropped: PDF files (by extension,
    // any case) and the PDF files directly inside folders, sorted by name;
    // paths already listed are skipped. Returns how many were added.
    int addSourcePaths(const QStringList& paths);
    // The files addSourcePaths would take from `paths`, in order.
    static QStringList pdfFilesIn(const QStringList& paths);

    // Template list (the catalogue's entries and selection).
    void LoadTemplates();
    int GetSelectedTempIndex() const;
    QString GetSelectedTempName() const;
    QStringList GetTemplateNames() const;

    void SetWndTitle(const QString& text);
    void ResetWindowTitle();

    // Starts the update check; a user-started one also reports "no newer
    // version" and failures. Does nothing without a version-file address.
    void CheckUpdate(bool userStarted);
    bool updateCheckAvailable() const;

    // Whether a batch run is going (or stopping).
    bool running() const;
    // Whether the window is waiting for a run to stop before it closes.
    bool closingAfterRun() const { return m_closeAfterRun; }

    // Tests and embedders: what would reach the desktop goes here instead.
    struct Hooks
    {
        // The add-files dialog: the chosen files (empty: cancelled).
        std::function<QStringList()> chooseFiles;
        // Showing an output in the file manager.
        std::function<void(const QString& path)> reveal;
        // Opening a web page or a folder.
        std::function<void(const QUrl& url)> openUrl;
        // Starting a helper program detached.
        std::function<bool(const QString& program, const QStringList& args)> startDetached;
        // A modal window (preferences, preview, about, quick start) instead
        // of exec(); it receives the window before it would be shown.
        std::function<void(QDialog& dialog)> execDialog;
    };
    static Hooks& hooks();

public slots:
    void BrowseFile();
    void RemoveSelectedFile();
    void OutputPreview();
    void OnProcess();
    void OnStop();
    void OnPreference();
    void OnAddNewTemplate();
    void OnMenuRenameTemplate();
    void OnMenuRemoveTemplate();
    void OnMenuEditTemplate();
    void OpenQuickStartDlg();
    void OnMenuCommand(const QString& name);

    // Update-check results.
    void OnNewVersion(int major, int minor, int build);
    void OnNoNewVersion(int major, int minor, int build);
    void OnNewVersionError();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createActions();
    void createMenus();
    void retranslate();
    void connectList();
    void setCommandEnabled(shell::SourceListView::Command command, bool enabled);
    void applySelectionToView(int row);
    void onFileActivated(const QModelIndex& index);
    void onTemplateSelectionChanged();
    void fillTemplateList();
    void rememberTemplateName();
    void startRun();
    void onRunFinished();
    void onFileReport(quint32 tag, const engine::FileReport& report);
    void updateStatusBar();
    void revealInFileManager(const QString& path);
    void openUrl(const QUrl& url);
    void execDialog(QDialog& dialog);
    bool rasteriseFirstPage(const QString& pdf, const QString& pageImage);
    static QString initPdfFailedText();
    void resetSettings();
    void startFeedback();
    void chooseLanguage(const QString& id);
    QString feedbackProgram() const;

    std::unique_ptr<Ui::CMainDlgUI> m_ui;
    AppEnv m_env;
    std::unique_ptr<config::TemplateCatalogue> m_catalogue;

    QAction* m_addAction = nullptr;
    QAction* m_removeAction = nullptr;
    QAction* m_previewAction = nullptr;
    QAction* m_processAction = nullptr;
    QAction* m_stopAction = nullptr;
    QAction* m_preferenceAction = nullptr;
    QAction* m_menuAction = nullptr;
    QAction* m_quitAction = nullptr;
    QAction* m_addTemplateAction = nullptr;
    QMenu* m_mainMenu = nullptr;
    QMenu* m_templateMenu = nullptr;
    QActionGroup* m_languageGroup = nullptr;
    QLabel* m_progressLabel = nullptr;
    QLabel* m_failedLabel = nullptr;

    QPointer<shell::UpdateCheck> m_updateCheck;

    bool m_applyingSelection = false;
    bool m_closeAfterRun = false;
    bool m_stopping = false;

    // The selected template's name, read by the batch worker before each file.
    mutable std::mutex m_templateMutex;
    QString m_templateName;

    // Destroyed in reverse: the run first (it joins its worker), then the
    // list, then the model its calls go to.
    std::unique_ptr<SourceListModel> m_model;
    std::unique_ptr<shell::SourceList> m_list;
    std::unique_ptr<shell::BatchRun> m_run;
};

} // namespace ikm::app
