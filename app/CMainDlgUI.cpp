/*
 * Main window of the watermarking program: a list of source PDFs (a SourceList shown through
 * SourceListModel), a template list backed by a TemplateCatalogue, and a BatchRun that processes
 * the list. The run's callbacks are posted through the model's queue back to this window, and the
 * model's signals set which actions are enabled, keep the view's selection and update the status
 * bar. The selected template name is copied under a mutex so the run can read it without touching
 * the catalogue. When a Hooks function is set, it replaces the matching file chooser, dialog run,
 * URL opening, reveal or process start.
 */
#include "app/CMainDlgUI.h"

#include "app/CAboutDlgUI.h"
#include "app/CEditTemplateUI.h"
#include "app/CMsgWnd.h"
#include "app/CNewTemplateUI.h"
#include "app/COutputPreviewUI.h"
#include "app/CPreferenceDlgUI.h"
#include "app/CQuickStartDlgUI.h"
#include "app/DialogParts.h"
#include "app/Ids.h"
#include "app/MenuFile.h"
#include "app/SourceListModel.h"
#include "config/Preferences.h"
#include "config/TemplateCatalogue.h"
#include "config/TemplateImages.h"
#include "engine/BatchJobs.h"
#include "engine/Previews.h"
#include "shell/BatchRun.h"
#include "shell/UpdateCheck.h"
#include "support/Langs.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Utilities.h"

#include "ui_CMainDlgUI.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <thread>

namespace ikm::app {

using Command = shell::SourceListView::Command;

namespace {

// How long the file manager may take to answer before the folder is opened instead.
constexpr int kFileManagerTimeoutMs = 3000;

// Prefers the desktop theme's icon of that name and falls back to the widget style's standard
// pixmap when the theme has none.
QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback, const QWidget* widget)
{
    return QIcon::fromTheme(QLatin1String(name), widget->style()->standardIcon(fallback));
}

// Only the suffix is checked, with case ignored, so "a.PDF" counts and the contents are never
// read.
bool isPdfName(const QFileInfo& info)
{
    return info.suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
}

// File-manager order: letter case ignored, runs of digits compared by value
// ("page2" before "page10"), whatever the locale.
bool naturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit()) {
                ++ei;
            }
            while (ej < b.size() && b[ej].isDigit()) {
                ++ej;
            }
            QStringView na = QStringView(a).mid(i, ei - i);
            QStringView nb = QStringView(b).mid(j, ej - j);
            // Leading zeros are stripped, keeping one digit, so "007" and "7" hold the same value.
            // The shorter digit run is then the smaller number, with no integer conversion, so
            // long runs cannot overflow: "page2" vs "page10" gives runs "2" and "10", sizes 1 < 2,
            // so page2 comes first.
            while (na.size() > 1 && na.front() == u'0') {
                na = na.mid(1);
            }
            while (nb.size() > 1 && nb.front() == u'0') {
                nb = nb.mid(1);
            }
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            // Runs of equal length are compared digit by digit, so "12" comes before "19".
            if (const int c = na.compare(nb); c != 0) {
                return c < 0;
            }
            i = ei;
            j = ej;
            continue;
        }
        // Outside digit runs the characters are compared case-folded, so "A" and "a" tie here.
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb) {
            return ca < cb;
        }
        ++i;
        ++j;
    }
    // One name ran out first and the shorter remainder wins, so "page" comes before "page1"
    // (remainders 0 and 1).
    if ((a.size() - i) != (b.size() - j)) {
        return (a.size() - i) < (b.size() - j);
    }
    // Also reached when runs differ only by leading zeros: "a07" vs "a7" both end with remainders
    // 0, and the exact order puts "a07" first because '0' < '7'.
    return a < b; // equal but for case: a stable, exact order
}

QString webAddress(const char* address)
{
    // Trimmed, so an address made only of spaces counts as empty for the isEmpty() tests of its
    // callers.
    return QString::fromUtf8(address).trimmed();
}

} // namespace

CMainDlgUI::Hooks& CMainDlgUI::hooks()
{
    // One function-local instance shared by every window. An empty member means the real dialog or
    // system call is used.
    static Hooks h;
    return h;
}

CMainDlgUI::CMainDlgUI(const AppEnv& env, QWidget* parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::CMainDlgUI>()), m_env(env),
      m_catalogue(std::make_unique<config::TemplateCatalogue>(
          env.templateFolder, config::configIniPath(env.profileFolder))),
      m_model(std::make_unique<SourceListModel>())
{
    m_ui->setupUi(this);
    setAcceptDrops(true);
    m_catalogue->setImageFolder(config::templateImageFolder(env.profileFolder));

    // An empty folder is only logged; the list is still built with it.
    const QString pageFolder = support::origPageTempFolder();
    if (pageFolder.isEmpty()) {
        support::LogToFile(16, "no private temporary folder for page images");
    }
    // The list is built on the model, and the model gets the list back before the view is
    // attached, so the first rows shown come from the list.
    m_list = std::make_unique<shell::SourceList>(*m_model, pageFolder);
    m_model->setList(m_list.get());
    m_ui->file_list->setModel(m_model.get());

    shell::BatchRunSettings settings;
    settings.profileFolder = env.profileFolder;
    // Guarded by m_templateMutex, which rememberTemplateName() also takes, so the run can read the
    // name while the window changes the selection.
    settings.templateName = [this] {
        std::lock_guard lock(m_templateMutex);
        return m_templateName;
    };
    settings.defaults.templateFolder = env.templateFolder;
    settings.defaults.imageScaleFactor = env.imageScaleFactor;
    settings.defaults.dpiY = env.dpiY;
    m_run = std::make_unique<shell::BatchRun>(*m_list, std::move(settings));
    // The worker's calls join the list's queue, so they reach this window
    // after the row changes that preceded them.
    m_run->setFileReportFunction([this](quint32 tag, const engine::FileReport& report) {
        // Only a failed file gets a reason, stored on the row found by the report's tag.
        if (!report.ok) {
            m_model->setRowReason(tag, report.reason);
        }
    });
    m_run->setRevealFunction([this](const QString& path) {
        m_model->post([this, path] { revealInFileManager(path); });
    });
    m_run->setFinishedFunction([this] { m_model->post([this] { onRunFinished(); }); });

    // Actions first: createMenus() and retranslate() read the actions and their shortcuts, and
    // retranslate() also needs m_menuAction from createMenus().
    createActions();
    createMenus();
    connectList();

    // The labels are made after connectList(), so a model signal that arrives earlier reaches
    // updateStatusBar() while m_progressLabel is still null, and it returns early.
    m_progressLabel = new QLabel(this);
    m_progressLabel->setObjectName(QStringLiteral("progress_label"));
    m_failedLabel = new QLabel(this);
    m_failedLabel->setObjectName(QStringLiteral("failed_label"));
    statusBar()->addWidget(m_progressLabel, 1);
    statusBar()->addPermanentWidget(m_failedLabel);

    // The template panel keeps its width and the file list takes any extra width, starting at 220
    // and 560 pixels.
    m_ui->lists_splitter->setStretchFactor(0, 0);
    m_ui->lists_splitter->setStretchFactor(1, 1);
    m_ui->lists_splitter->setSizes({220, 560});

    retranslate();
    // Sets the buttons and status text for the initial empty list before the window is shown.
    m_list->SetStopBtnState(false);
    m_list->UpdateUIOnFilelist();
    updateStatusBar();
    ResetWindowTitle();
    setWindowIcon(QIcon(QStringLiteral(":/resources/icons/inkmark.svg")));
    fitToScreen(this);
}

CMainDlgUI::~CMainDlgUI()
{
    // Ends a run still going before the list and its model go away.
    m_run.reset();
}

void CMainDlgUI::createActions()
{
    // Each action is added to the window, so its shortcuts work wherever focus is inside it. The
    // toolbar buttons below reuse these actions.
    auto make = [this](const char* name, QStyle::StandardPixmap fallback, const char* themeName,
                       QList<QKeySequence> keys, void (CMainDlgUI::*slot)()) {
        auto* action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        action->setIcon(themeIcon(themeName, fallback, this));
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
        return action;
    };
    QList<QKeySequence> preferenceKeys = QKeySequence::keyBindings(QKeySequence::Preferences);
    // Some platforms define no Preferences key; Ctrl+Comma is used then.
    if (preferenceKeys.isEmpty()) {
        preferenceKeys << QKeySequence(Qt::CTRL | Qt::Key_Comma);
    }
    m_addAction = make("add_action", QStyle::SP_DialogOpenButton, "list-add",
                       {QKeySequence::Open, QKeySequence(Qt::Key_Insert)}, &CMainDlgUI::BrowseFile);
    m_removeAction = make("remove_action", QStyle::SP_TrashIcon, "list-remove", {},
                          &CMainDlgUI::RemoveSelectedFile);
    m_previewAction =
        make("preview_action", QStyle::SP_FileDialogContentsView, "document-print-preview",
             {QKeySequence(Qt::CTRL | Qt::Key_P)}, &CMainDlgUI::OutputPreview);
    m_processAction = make("process_action", QStyle::SP_MediaPlay, "media-playback-start",
                           {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::Key_F5)},
                           &CMainDlgUI::OnProcess);
    m_stopAction = make("stop_action", QStyle::SP_MediaStop, "media-playback-stop",
                        {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_Period)},
                        &CMainDlgUI::OnStop);
    m_preferenceAction = make("preference_action", QStyle::SP_FileDialogDetailedView,
                              "preferences-system", preferenceKeys, &CMainDlgUI::OnPreference);
    m_addTemplateAction = make("add_template_action", QStyle::SP_FileDialogNewFolder,
                               "document-new", {}, &CMainDlgUI::OnAddNewTemplate);
    // Quit has no icon or toolbar button. It goes through close(), so closeEvent() can hold the
    // window open while a run goes on.
    m_quitAction = new QAction(this);
    m_quitAction->setObjectName(QStringLiteral("quit_action"));
    m_quitAction->setShortcuts(QKeySequence::Quit);
    connect(m_quitAction, &QAction::triggered, this, &QWidget::close);
    addAction(m_quitAction);

    // With a default action, each toolbar button follows its action's enabled state, icon and
    // text.
    m_ui->add_toolbar_btn->setDefaultAction(m_addAction);
    m_ui->remove_toolbar_btn->setDefaultAction(m_removeAction);
    m_ui->preview_toolbar_btn->setDefaultAction(m_previewAction);
    m_ui->process_toolbar_btn->setDefaultAction(m_processAction);
    m_ui->stop_toolbar_btn->setDefaultAction(m_stopAction);
    m_ui->preference_toolbar_btn->setDefaultAction(m_preferenceAction);
    // The template button is a push button, so it borrows only the action's icon and is connected
    // on its own.
    m_ui->add_template_btn->setIcon(m_addTemplateAction->icon());
    connect(m_ui->add_template_btn, &QPushButton::clicked, this, &CMainDlgUI::OnAddNewTemplate);
    m_ui->menubtn->setIcon(themeIcon("open-menu", QStyle::SP_FileDialogListView, this));
    m_ui->menu_template_btn->setIcon(themeIcon("view-more", QStyle::SP_ArrowDown, this));

    // Space and Delete act on the file list only: elsewhere they belong to
    // the focused button or list.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), m_ui->file_list);
    space->setContext(Qt::WidgetShortcut);
    connect(space, &QShortcut::activated, this, &CMainDlgUI::OutputPreview);
    auto* del = new QShortcut(QKeySequence::Delete, m_ui->file_list);
    del->setContext(Qt::WidgetShortcut);
    connect(del, &QShortcut::activated, this, &CMainDlgUI::RemoveSelectedFile);
    // On the template list, Delete removes the selected template and F2 renames it.
    auto* templateDelete = new QShortcut(QKeySequence::Delete, m_ui->template_list);
    templateDelete->setContext(Qt::WidgetShortcut);
    connect(templateDelete, &QShortcut::activated, this, &CMainDlgUI::OnMenuRemoveTemplate);
    auto* templateRename = new QShortcut(QKeySequence(Qt::Key_F2), m_ui->template_list);
    templateRename->setContext(Qt::WidgetShortcut);
    connect(templateRename, &QShortcut::activated, this, &CMainDlgUI::OnMenuRenameTemplate);
}

void CMainDlgUI::createMenus()
{
    const QString menuFolder = m_env.dataFolder + QStringLiteral("/menus/");
    // Menu items come from XML files. Their action object names become the commands that
    // OnMenuCommand() dispatches.
    m_mainMenu = loadMenuFile(menuFolder + QStringLiteral("helpmenu.xml"), this);
    m_templateMenu = loadMenuFile(menuFolder + QStringLiteral("templatemenu.xml"), this);
    m_mainMenu->setObjectName(QStringLiteral("main_menu"));
    m_templateMenu->setObjectName(QStringLiteral("template_menu"));
    m_ui->menubtn->setMenu(m_mainMenu);
    m_ui->menu_template_btn->setMenu(m_templateMenu);

    auto onTriggered = [this](QAction* action) { OnMenuCommand(action->objectName()); };
    connect(m_mainMenu, &QMenu::triggered, this, onTriggered);
    connect(m_templateMenu, &QMenu::triggered, this, onTriggered);

    auto item = [](QMenu* menu, const char* name) {
        return menu->findChild<QAction*>(QLatin1String(name));
    };
    // Web items are hidden rather than disabled when their address is empty or no version file
    // address exists.
    auto hideWhenEmpty = [&](const char* name, bool empty) {
        if (QAction* a = item(m_mainMenu, name)) {
            a->setVisible(!empty);
        }
    };
    hideWhenEmpty("menu_homepage", webAddress(IKM_HOMEPAGE_URL).isEmpty());
    hideWhenEmpty("menu_supportpage", webAddress(IKM_SUPPORT_URL).isEmpty());
    hideWhenEmpty("menu_checkupdate", !updateCheckAvailable());
    // Feedback stays visible but is disabled when no executable "feedback" sits in the program
    // folder.
    if (QAction* feedback = item(m_mainMenu, "menu_feedback")) {
        feedback->setEnabled(!feedbackProgram().isEmpty());
    }

    m_languageGroup = new QActionGroup(this);
    const QList<QAction*> actions = m_mainMenu->findChildren<QAction*>();
    for (QAction* a : actions) {
        // Language items are named "menu_lang_<id>". mid(10) drops that 10-character prefix, so
        // "menu_lang_de" gives "de", and the item of the current language is checked. The action
        // group makes the checks exclusive.
        if (a->objectName().contains(QLatin1String("menu_lang_"))) {
            a->setCheckable(true);
            a->setChecked(a->objectName().mid(10) == support::CLangs::m_curLangID);
            m_languageGroup->addAction(a);
        }
    }

    // F10 opens the main menu through its button as a window-wide shortcut.
    m_menuAction = new QAction(this);
    m_menuAction->setObjectName(QStringLiteral("menu_action"));
    m_menuAction->setShortcut(QKeySequence(Qt::Key_F10));
    connect(m_menuAction, &QAction::triggered, m_ui->menubtn, &QToolButton::showMenu);
    addAction(m_menuAction);
}

void CMainDlgUI::retranslate()
{
    // Rebuilds every visible text from IDS(), so a language change needs no new widgets. The tool
    // tips carry each action's shortcut.
    m_addAction->setText(IDS("&Add Files"));
    m_addAction->setToolTip(
        withShortcut(IDS("Add PDF files to the list"), m_addAction->shortcut()));
    m_removeAction->setText(IDS("&Remove"));
    m_removeAction->setToolTip(
        withShortcut(IDS("Remove the selected file from the list"), m_removeAction->shortcut()));
    m_previewAction->setText(IDS("Pre&view"));
    m_previewAction->setToolTip(withShortcut(IDS("Preview the selected file with the watermark"),
                                             m_previewAction->shortcut()));
    m_processAction->setText(IDS("&Start"));
    m_processAction->setToolTip(
        withShortcut(IDS("Watermark all files of the list"), m_processAction->shortcut()));
    m_stopAction->setText(IDS("S&top"));
    m_stopAction->setToolTip(
        withShortcut(IDS("Stop after the current file"), m_stopAction->shortcut()));
    m_preferenceAction->setText(IDS("&Preferences"));
    m_preferenceAction->setToolTip(
        withShortcut(IDS("Output folder, file names and pages"), m_preferenceAction->shortcut()));
    m_quitAction->setText(IDS("&Quit"));
    m_addTemplateAction->setText(IDS("&New Template"));
    m_menuAction->setText(IDS("Main Menu"));

    // Accessible names are the action texts without '&', so a screen reader skips the mnemonic
    // marker: "&Add Files" becomes "Add Files".
    for (QToolButton* button :
         {m_ui->add_toolbar_btn, m_ui->remove_toolbar_btn, m_ui->preview_toolbar_btn,
          m_ui->process_toolbar_btn, m_ui->stop_toolbar_btn, m_ui->preference_toolbar_btn}) {
        QString name = button->defaultAction()->text();
        button->setAccessibleName(name.remove(QLatin1Char('&')));
    }
    m_ui->menubtn->setText(IDS("&Menu"));
    m_ui->menubtn->setAccessibleName(IDS("Main Menu"));
    m_ui->menubtn->setToolTip(withShortcut(IDS("Main Menu"), m_menuAction->shortcut()));
    m_ui->add_template_btn->setText(IDS("&New Template"));
    m_ui->add_template_btn->setAccessibleName(IDS("New Template"));
    m_ui->menu_template_btn->setText(IDS("Template Menu"));
    m_ui->menu_template_btn->setAccessibleName(IDS("Template Menu"));
    // The template menu button shows only its icon, so its text serves only as its name, with a
    // tool tip of the same text.
    m_ui->menu_template_btn->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_ui->menu_template_btn->setToolTip(IDS("Template Menu"));
    m_ui->template_list_label->setText(IDS("T&emplates"));
    m_ui->template_list->setAccessibleName(IDS("Templates"));
    m_ui->file_list_label->setText(IDS("&Files"));
    m_ui->file_list->setAccessibleName(IDS("Files"));
    // The status texts are translated too, so they are rebuilt here.
    updateStatusBar();
}

void CMainDlgUI::connectList()
{
    // The model decides which commands are allowed, and these signals set the actions' enabled
    // state.
    connect(m_model.get(), &SourceListModel::commandEnabledChanged, this,
            &CMainDlgUI::setCommandEnabled);
    connect(m_model.get(), &SourceListModel::templatePanelVisibleChanged, m_ui->template_layout,
            &QWidget::setVisible);
    connect(m_model.get(), &SourceListModel::selectedRowChanged, this,
            &CMainDlgUI::applySelectionToView);
    connect(m_model.get(), &SourceListModel::statusesChanged, this, &CMainDlgUI::updateStatusBar);
    // A user's selection is passed to the list by row, -1 when nothing is selected.
    // m_applyingSelection stops the echo while applySelectionToView() sets the selection from the
    // model.
    connect(m_ui->file_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] {
                if (m_applyingSelection) {
                    return;
                }
                const QModelIndexList rows = m_ui->file_list->selectionModel()->selectedIndexes();
                m_list->SelectFileListItem(rows.isEmpty() ? -1 : rows.first().row());
            });
    connect(m_ui->file_list, &QAbstractItemView::activated, this, &CMainDlgUI::onFileActivated);

    // A template selection goes to the catalogue, and activating a template item opens the editor.
    connect(m_ui->template_list, &QListWidget::currentRowChanged, this,
            &CMainDlgUI::onTemplateSelectionChanged);
    connect(m_ui->template_list, &QListWidget::itemActivated, this,
            [this] { OnMenuEditTemplate(); });
}

void CMainDlgUI::setCommandEnabled(Command command, bool enabled)
{
    switch (command) {
    case Command::AddFile:
        m_addAction->setEnabled(enabled);
        break;
    case Command::Remove:
        m_removeAction->setEnabled(enabled);
        break;
    case Command::Preview:
        m_previewAction->setEnabled(enabled);
        break;
    case Command::Processing:
        m_processAction->setEnabled(enabled);
        break;
    case Command::Stop:
        // Once a stop has been asked for, Stop stays disabled even if the list enables it again.
        m_stopAction->setEnabled(enabled && !m_stopping);
        // Resetting the settings moves the template folder away: not while
        // a run reads templates from it.
        if (QAction* reset = m_mainMenu->findChild<QAction*>(QStringLiteral("menu_resetsetting"))) {
            reset->setEnabled(!enabled);
        }
        break;
    case Command::Preference:
        m_preferenceAction->setEnabled(enabled);
        break;
    case Command::ResizeSetting:
        break; // there is no such command in this window
    }
}

void CMainDlgUI::applySelectionToView(int row)
{
    // The flag brackets the change so the selectionChanged handler does not send the same row back
    // to the list.
    m_applyingSelection = true;
    QItemSelectionModel* selection = m_ui->file_list->selectionModel();
    // A row out of range, including -1, clears the view's selection.
    if (row < 0 || row >= m_model->rowCount()) {
        selection->clearSelection();
    } else {
        const QModelIndex index = m_model->index(row);
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_ui->file_list->scrollTo(index);
    }
    m_applyingSelection = false;
}

void CMainDlgUI::onFileActivated(const QModelIndex& index)
{
    // Does nothing while preview is disabled. Otherwise the activated row becomes the list's
    // selection before the preview opens.
    if (!index.isValid() || !m_previewAction->isEnabled()) {
        return;
    }
    m_list->SelectFileListItem(index.row());
    OutputPreview();
}

// ---- files ---------------------------------------------------------------

QStringList CMainDlgUI::pdfFilesIn(const QStringList& paths)
{
    // Each path is either a folder, whose PDF files are added in natural name order, or a PDF
    // file. Anything else, and each empty path, is skipped. The order of the given paths is kept.
    QStringList files;
    for (const QString& path : paths) {
        if (path.isEmpty()) {
            continue;
        }
        const QFileInfo info(path);
        if (info.isDir()) {
            // Files directly in the folder only: PDFs in subfolders are not collected.
            QFileInfoList inside =
                QDir(path).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
            inside.erase(std::remove_if(inside.begin(), inside.end(),
                                        [](const QFileInfo& f) { return !isPdfName(f); }),
                         inside.end());
            std::sort(inside.begin(), inside.end(), [&](const QFileInfo& a, const QFileInfo& b) {
                return naturalLess(a.fileName(), b.fileName());
            });
            for (const QFileInfo& f : inside) {
                files.append(f.absoluteFilePath());
            }
        } else if (info.isFile() && isPdfName(info)) {
            files.append(info.absoluteFilePath());
        }
    }
    return files;
}

int CMainDlgUI::addSourcePaths(const QStringList& paths)
{
    // Folders are expanded before the list sees them, so the file dialog and drops share one
    // filter.
    return m_list->addFiles(pdfFilesIn(paths));
}

void CMainDlgUI::BrowseFile()
{
    if (!m_addAction->isEnabled()) {
        return;
    }
    QStringList files;
    if (hooks().chooseFiles) {
        files = hooks().chooseFiles();
    } else {
        // Static: the dialog opens in the folder of the last chosen file for the rest of the
        // process, and in the default folder before that.
        static QString lastFolder;
        files = QFileDialog::getOpenFileNames(this, IDS("Add PDF Files"), lastFolder,
                                              IDS("PDF files") + QStringLiteral(" (*.pdf *.PDF)"));
        if (!files.isEmpty()) {
            lastFolder = QFileInfo(files.first()).absolutePath();
        }
    }
    if (!files.isEmpty()) {
        addSourcePaths(files);
    }
}

void CMainDlgUI::RemoveSelectedFile()
{
    if (m_removeAction->isEnabled()) {
        m_list->RemoveSelectedFileListItem();
    }
}

void CMainDlgUI::OutputPreview()
{
    if (!m_previewAction->isEnabled() || m_list->count() == 0) {
        return;
    }
    QList<PreviewSource> sources;
    // Sources follow the model's row order and are looked up by tag. A row whose tag the list does
    // not know is left out.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const quint32 tag = m_model->data(m_model->index(row), SourceListModel::TagRole).toUInt();
        if (const auto info = m_list->GetFileInfoFromArrayByTag(tag)) {
            sources.append(PreviewSource{info->path, info->pageImagePath});
        }
    }
    QStringList paths;
    int selected = 0;
    m_list->GetSourceFiles(paths, selected);
    COutputPreviewUI preview(this, m_env, sources, selected, GetSelectedTempIndex(),
                             GetSelectedTempName());
    execDialog(preview);
}

void CMainDlgUI::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // Accepted while adding is allowed and at least one URL is a local file. The files themselves
    // are checked only on drop.
    if (m_addAction->isEnabled() &&
        std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); })) {
        event->acceptProposedAction();
    }
}

void CMainDlgUI::dropEvent(QDropEvent* event)
{
    QStringList paths;
    const QList<QUrl> urls = event->mimeData()->urls();
    // URLs that are not local are dropped. Folders pass here and are expanded by addSourcePaths().
    // The drop is accepted only when at least one local path came with it.
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    if (!paths.isEmpty()) {
        addSourcePaths(paths);
        event->acceptProposedAction();
    }
}

// ---- batch run -----------------------------------------------------------

bool CMainDlgUI::running() const
{
    return m_run->isRunning();
}

void CMainDlgUI::OnProcess()
{
    if (!m_processAction->isEnabled() || running()) {
        return;
    }
    // With no edited template recorded in the profile, the user may open the editor first. Only
    // answer 1 opens it, and the run starts afterwards either way.
    if (!config::readLoadedEditTemplate(m_env.profileFolder)) {
        const unsigned answer = CMsgWnd::MessageBox(
            this, IDS("Set Watermark"),
            IDS("You have not set the watermark, do you want to set it now?"), true);
        if (answer == 1) {
            OnMenuEditTemplate();
        }
    }
    startRun();
}

void CMainDlgUI::startRun()
{
    // The template name is copied before the run starts, so the run uses the current selection.
    // m_stopping is cleared for the new run.
    rememberTemplateName();
    m_stopping = false;
    m_run->OnProcessWatermark();
    updateStatusBar();
}

void CMainDlgUI::OnStop()
{
    // One stop request per run: m_stopping blocks repeats and keeps Stop disabled until
    // onRunFinished() clears it.
    if (!running() || m_stopping) {
        return;
    }
    m_run->OnCoolButtonBarMsg(shell::kToolbarStopRun);
    m_stopping = true;
    m_stopAction->setEnabled(false);
    updateStatusBar();
}

void CMainDlgUI::onRunFinished()
{
    // Posted through the model's queue, so it runs on this window's thread after the last row
    // updates. A close that waited for the run goes through closeEvent() again, which accepts once
    // running() is false.
    m_stopping = false;
    updateStatusBar();
    if (m_closeAfterRun) {
        close();
    }
}

void CMainDlgUI::updateStatusBar()
{
    if (!m_progressLabel) {
        return;
    }
    // Finished counts done plus failed rows. With 10 rows, 6 done and 1 failed, it shows "7 of 10
    // files processed" and "1 failed". The stopping text takes priority, and the failed label
    // hides at zero.
    const int total = m_model->rowCount();
    const int failed = m_model->failedCount();
    const int finished = m_model->doneCount() + failed;
    QString text;
    if (m_stopping) {
        text = IDS("Stopping after the current file…");
    } else if (total == 0) {
        text = IDS("Add PDF files or drop them here.");
    } else {
        text = IDS("%1 of %2 files processed").arg(finished).arg(total);
    }
    m_progressLabel->setText(text);
    m_failedLabel->setText(IDS("%1 failed").arg(failed));
    m_failedLabel->setVisible(failed > 0);
}

void CMainDlgUI::revealInFileManager(const QString& path)
{
    if (m_closeAfterRun) {
        return; // the user is quitting
    }
    if (hooks().reveal) {
        hooks().reveal(path);
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // Asks the desktop file manager over the session D-Bus to show the file. If there is no bus,
    // or the call fails or runs past the 3000 ms timeout, the containing folder is opened instead.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openUrl(QUrl::fromLocalFile(folder));
        return;
    }
    // The call is asynchronous, so the window keeps working. The watcher is parented to the window
    // and deleted after its answer.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, folder](QDBusPendingCallWatcher* w) {
                if (w->isError()) {
                    openUrl(QUrl::fromLocalFile(folder));
                }
                w->deleteLater();
            });
}

void CMainDlgUI::closeEvent(QCloseEvent* event)
{
    if (!running()) {
        event->accept();
        return;
    }
    // While a run goes on, the close is refused. After a yes, the run is asked to stop after the
    // current file, and onRunFinished() closes the window.
    event->ignore();
    if (m_closeAfterRun) {
        return; // already waiting for the current file
    }
    const unsigned answer = CMsgWnd::MessageBox(
        this, IDS("Inkmark"),
        IDS("Files are being watermarked. Stop after the current file and quit?"), true);
    if (answer != 1) {
        return;
    }
    if (!running()) {
        close(); // the run ended while the question was open
        return;
    }
    // Set before stopping, so a reveal posted for the last file is skipped and onRunFinished()
    // closes the window. Adding is then disabled so no files join a closing list.
    m_closeAfterRun = true;
    OnStop();
    m_addAction->setEnabled(false);
}

// ---- templates -----------------------------------------------------------

void CMainDlgUI::LoadTemplates()
{
    // Rereads the template folder, then rebuilds the list widget from the catalogue.
    m_catalogue->LoadTemplates();
    fillTemplateList();
    support::LogToFile(32, "load templates end.");
}

void CMainDlgUI::fillTemplateList()
{
    // Signals are blocked during the rebuild, so clearing and refilling never reach
    // onTemplateSelectionChanged(). The catalogue's selection is restored and the name copied
    // directly instead.
    const QSignalBlocker blocker(m_ui->template_list);
    m_ui->template_list->clear();
    for (const config::TemplateInfo& info : m_catalogue->templates()) {
        auto* item = new QListWidgetItem(info.name, m_ui->template_list);
        // Each item keeps its template's tag under Qt::UserRole.
        item->setData(Qt::UserRole, info.tag);
    }
    m_ui->template_list->setCurrentRow(m_catalogue->selectedIndex());
    rememberTemplateName();
}

void CMainDlgUI::onTemplateSelectionChanged()
{
    const int row = m_ui->template_list->currentRow();
    // Row -1, with nothing current, clears the catalogue's selection. Rows map one to one onto
    // catalogue indices because fillTemplateList() adds them in catalogue order.
    if (row < 0) {
        m_catalogue->clearSelection();
    } else {
        m_catalogue->setSelectedIndex(row);
    }
    rememberTemplateName();
}

void CMainDlgUI::rememberTemplateName()
{
    // The name is read from the catalogue before the lock is taken, so the lock covers only the
    // copy.
    const QString name = m_catalogue->GetSelectedTempName();
    std::lock_guard lock(m_templateMutex);
    m_templateName = name;
}

int CMainDlgUI::GetSelectedTempIndex() const
{
    return m_catalogue->GetSelectedTempIndex();
}

QString CMainDlgUI::GetSelectedTempName() const
{
    return m_catalogue->GetSelectedTempName();
}

QStringList CMainDlgUI::GetTemplateNames() const
{
    return m_catalogue->GetTemplateNames();
}

void CMainDlgUI::OnAddNewTemplate()
{
    const QString folder = m_env.templateFolder;
    const QStringList names = GetTemplateNames();
    // The validator holds copies of the folder and names taken when the dialog opens. An empty
    // string accepts the name; otherwise the catalogue's reason goes back to the dialog.
    auto validator = [folder, names](const QString& name) {
        const Result<QString> checked = config::checkNewTemplateName(folder, name, names, true);
        return checked ? QString() : checked.reason();
    };
    // Only result 1 goes on. The chosen name is then read back from CNewTemplateUI.
    if (CNewTemplateUI::NewWnd(this, IDS("Add New Template"), IDS("Template name:"), QString(),
                               names, true, validator) != 1) {
        return;
    }
    const Result<QString> added = m_catalogue->addTemplate(CNewTemplateUI::GetInputedNewContent());
    if (!added) {
        CMsgWnd::MessageBox(this, IDS("Inkmark"), added.reason(), false);
    }
    // The list is refilled even after a failure, so the widget shows the catalogue's current
    // state.
    fillTemplateList();
}

void CMainDlgUI::OnMenuRenameTemplate()
{
    const QString oldName = GetSelectedTempName();
    if (oldName.isEmpty()) {
        CMsgWnd::MessageBox(this, IDS("Inkmark"),
                            IDS("Please select the template you want to rename first."), false);
        return;
    }
    const QString folder = m_env.templateFolder;
    const QStringList names = GetTemplateNames();
    // Same dialog and validator as adding, starting from the old name and checked with the flag
    // set to false.
    auto validator = [folder, names](const QString& name) {
        const Result<QString> checked = config::checkNewTemplateName(folder, name, names, false);
        return checked ? QString() : checked.reason();
    };
    if (CNewTemplateUI::NewWnd(this, IDS("Rename Template"), IDS("New template name:"), oldName,
                               names, true, validator) != 1) {
        return;
    }
    const Result<QString> renamed =
        m_catalogue->renameTemplate(oldName, CNewTemplateUI::GetInputedNewContent());
    if (!renamed) {
        CMsgWnd::MessageBox(this, IDS("Inkmark"), renamed.reason(), false);
    }
    fillTemplateList();
}

void CMainDlgUI::OnMenuRemoveTemplate()
{
    const QString name = GetSelectedTempName();
    if (name.isEmpty()) {
        CMsgWnd::MessageBox(this, IDS("Inkmark"),
                            IDS("Please select the template you want to delete first."), false);
        return;
    }
    // Deletion needs answer 1 to the confirmation. The list is rebuilt whether or not the
    // catalogue removed the template.
    if (CMsgWnd::MessageBox(this, IDS("Delete"),
                            IDS("Are you sure you want to delete this template?"), true) != 1) {
        return;
    }
    const Result<> removed = m_catalogue->removeTemplate(name);
    if (!removed) {
        CMsgWnd::MessageBox(this, IDS("Inkmark"), removed.reason(), false);
    }
    fillTemplateList();
}

void CMainDlgUI::OnMenuEditTemplate()
{
    // The editor needs a page to draw on, so an empty file list stops it before the template is
    // checked.
    if (m_list->count() == 0) {
        CMsgWnd::MessageBox(this, IDS("Inkmark"),
                            IDS("Add a PDF file first: the editor shows the watermark on the "
                                "first page of the first file."),
                            false);
        return;
    }
    const QString templateName = GetSelectedTempName();
    if (templateName.isEmpty()) {
        CMsgWnd::MessageBox(this, IDS("Inkmark"),
                            IDS("Please select the template you want to edit first."), false);
        return;
    }
    // The first file of the list, not the selected one, is the editor's page.
    const quint32 tag = m_model->data(m_model->index(0), SourceListModel::TagRole).toUInt();
    const auto first = m_list->GetFileInfoFromArrayByTag(tag);
    // The page image is made again each time the editor opens. A missing list entry or a failed
    // rasterising shows the contact text instead.
    if (!first || !rasteriseFirstPage(first->path, first->pageImagePath)) {
        CMsgWnd::MessageBox(this, IDS("Inkmark"), initPdfFailedText(), false);
        return;
    }
    // Modal: returns when the editor closes.
    CEditTemplateUI editor(this, m_env, templateName, first->pageImagePath);
    execDialog(editor);
}

// Rasterising can take a few seconds: it runs on a thread while the window
// keeps painting but takes no input.
bool CMainDlgUI::rasteriseFirstPage(const QString& pdf, const QString& pageImage)
{
    engine::RasteriserOptions options;
    options.programFolder = m_env.programFolder;
    // Atomic because the worker writes it while this thread waits in the loop.
    std::atomic<bool> ok{false};
    QEventLoop loop;
    std::thread worker([&] {
        ok = engine::CreatePngFromSrcPDF(pdf, pageImage, options);
        // A queued quit: if the worker ends before loop.exec() starts, the quit event still waits
        // in the queue and ends the loop at once, so the loop cannot hang.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // A disabled window takes no input but still paints. It is enabled again only after the join,
    // so the locals the worker refers to stay alive until it ends.
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    loop.exec();
    worker.join();
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    return ok;
}

QString CMainDlgUI::initPdfFailedText()
{
    // Prefers the support mail, then the support page. With neither, a plain message without any
    // contact is shown.
    QString contact = webAddress(IKM_SUPPORT_MAIL);
    if (contact.isEmpty()) {
        contact = webAddress(IKM_SUPPORT_URL);
    }
    if (contact.isEmpty()) {
        return IDS("The first page of the first file could not be read.");
    }
    return IDS("Init PDF failed, please contact us through") + QLatin1Char(' ') + contact;
}

// ---- menu commands -------------------------------------------------------

void CMainDlgUI::OnMenuCommand(const QString& name)
{
    if (name == QLatin1String("menu_homepage")) {
        openUrl(QUrl(webAddress(IKM_HOMEPAGE_URL)));
    } else if (name == QLatin1String("menu_supportpage")) {
        openUrl(QUrl(webAddress(IKM_SUPPORT_URL)));
    } else if (name == QLatin1String("menu_showquickstart")) {
        OpenQuickStartDlg();
    } else if (name == QLatin1String("menu_resetsetting")) {
        resetSettings();
    } else if (name == QLatin1String("menu_openlogfolder")) {
        openUrl(QUrl::fromLocalFile(m_env.profileFolder));
    } else if (name.contains(QLatin1String("menu_lang"))) {
        chooseLanguage(name.mid(10));
    } else if (name == QLatin1String("menu_checkupdate")) {
        CheckUpdate(true);
    } else if (name == QLatin1String("menu_feedback")) {
        startFeedback();
    } else if (name == QLatin1String("menu_about")) {
        CAboutDlgUI about(this);
        execDialog(about);
    } else if (name == QLatin1String("menu_edittemplate")) {
        OnMenuEditTemplate();
    } else if (name == QLatin1String("menu_removetemplate")) {
        OnMenuRemoveTemplate();
    } else if (name == QLatin1String("menu_renametemplate")) {
        OnMenuRenameTemplate();
    }
}

void CMainDlgUI::OnPreference()
{
    if (!m_preferenceAction->isEnabled()) {
        return;
    }
    CPreferenceDlgUI preferences(this, m_env.profileFolder);
    execDialog(preferences);
}

void CMainDlgUI::OpenQuickStartDlg()
{
    CQuickStartDlgUI quickStart(this, m_env.profileFolder);
    execDialog(quickStart);
}

void CMainDlgUI::chooseLanguage(const QString& id)
{
    // No retranslation happens here: the id goes into the CLangs state and the message asks for a
    // restart.
    CMsgWnd::MessageBox(this, IDS("Inkmark"),
                        IDS("Please restart the program to apply the changes."), false);
    support::CLangs::m_curLangID = id;
}

void CMainDlgUI::resetSettings()
{
    // Never while a run is going, since the template folder is moved.
    if (running()) {
        return;
    }
    const QString templates = m_env.templateFolder;
    // An earlier backup is deleted so the rename has a free target. If the rename fails, only a
    // log line is written and the templates stay in place.
    const QString damaged = m_env.profileFolder + QStringLiteral("/templates damaged");
    if (QFileInfo::exists(damaged)) {
        support::DeleteFolder(damaged);
    }
    if (!QDir().rename(templates, damaged)) {
        support::LogToFile(16, "reset settings: cannot move %s", qUtf8Printable(templates));
        return;
    }
    CMsgWnd::MessageBox(this, IDS("Inkmark"),
                        IDS("Please restart the program to apply the changes."), false);
    // The list must not go on offering templates whose files are gone: the
    // demonstration template is back at once, as it would be after a restart.
    config::CreateDefTemplatesConf(templates);
    LoadTemplates();
}

QString CMainDlgUI::feedbackProgram() const
{
    // An executable named "feedback" in the program folder; an empty result also disables the menu
    // item.
    const QFileInfo program(m_env.programFolder + QStringLiteral("/feedback"));
    return program.isFile() && program.isExecutable() ? program.absoluteFilePath() : QString();
}

void CMainDlgUI::startFeedback()
{
    const QString program = feedbackProgram();
    if (program.isEmpty()) {
        return;
    }
    const QString log = m_env.profileFolder + QStringLiteral("/log.txt");
    const QString copy = m_env.profileFolder + QStringLiteral("/log1.txt");
    // Any old copy is removed, then the log is copied to log1.txt before the feedback program is
    // started detached with one argument.
    QFile::remove(copy);
    QFile::copy(log, copy);
    const QStringList args{QStringLiteral("Inkmark")};
    const bool started = hooks().startDetached ? hooks().startDetached(program, args)
                                               : QProcess::startDetached(program, args);
    if (!started) {
        support::LogToFile(16, "cannot start %s", qUtf8Printable(program));
    }
}

void CMainDlgUI::openUrl(const QUrl& url)
{
    // An empty URL, for example from an empty address, is ignored.
    if (url.isEmpty()) {
        return;
    }
    if (hooks().openUrl) {
        hooks().openUrl(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

void CMainDlgUI::execDialog(QDialog& dialog)
{
    // Every modal dialog of this window goes through here, so a hook can run it in place of
    // exec().
    if (hooks().execDialog) {
        hooks().execDialog(dialog);
    } else {
        dialog.exec();
    }
}

void CMainDlgUI::SetWndTitle(const QString& text)
{
    setWindowTitle(text);
}

void CMainDlgUI::ResetWindowTitle()
{
    SetWndTitle(IDS("Inkmark"));
}

void CMainDlgUI::changeEvent(QEvent* event)
{
    // An event that comes before createActions() has run is not retranslated, because
    // retranslate() uses the actions.
    if (event->type() == QEvent::LanguageChange && m_addAction) {
        retranslate();
    }
    QMainWindow::changeEvent(event);
}

// ---- update check --------------------------------------------------------

bool CMainDlgUI::updateCheckAvailable() const
{
    // Update checks exist only when the version address yields a file URL.
    return !shell::versionFileUrl(webAddress(IKM_VERSION_URL)).isEmpty();
}

void CMainDlgUI::CheckUpdate(bool userStarted)
{
    const QString url = shell::versionFileUrl(webAddress(IKM_VERSION_URL));
    if (url.isEmpty()) {
        return;
    }
    // Created on first use and reused afterwards; it writes into the preview temp folder. Without
    // that folder, only a check the user started reports a failure.
    if (!m_updateCheck) {
        const QString folder = support::previewTempFolder();
        if (folder.isEmpty()) {
            if (userStarted) {
                OnNewVersionError();
            }
            return;
        }
        QDir().mkpath(folder);
        m_updateCheck = new shell::UpdateCheck(url, folder + QStringLiteral("/ikm_version2.ini"),
                                               shell::GetProductVersion(), this);
        connect(m_updateCheck, &shell::UpdateCheck::newVersion, this, &CMainDlgUI::OnNewVersion);
        connect(m_updateCheck, &shell::UpdateCheck::noNewVersion, this,
                &CMainDlgUI::OnNoNewVersion);
        connect(m_updateCheck, &shell::UpdateCheck::checkFailed, this,
                &CMainDlgUI::OnNewVersionError);
    }
    m_updateCheck->start(userStarted);
}

void CMainDlgUI::OnNewVersion(int major, int minor, int build)
{
    const QString version = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(build);
    // The catalogue text holds "%s", so it is replaced by hand rather than with arg(). For
    // example, 2, 1 and 7 give "2.1.7".
    QString text = IDS("There is a new version (%s) available, would you like to download it now?");
    text.replace(QLatin1String("%s"), version);
    if (CMsgWnd::MessageBox(this, IDS("Inkmark"), text, true) == 1) {
        openUrl(QUrl(webAddress(IKM_HOMEPAGE_URL)));
    }
}

void CMainDlgUI::OnNoNewVersion(int /*major*/, int /*minor*/, int /*build*/)
{
    CMsgWnd::MessageBox(this, IDS("Inkmark"), IDS("You are using the latest version, thank you."),
                        false);
}

void CMainDlgUI::OnNewVersionError()
{
    CMsgWnd::MessageBox(this, IDS("Inkmark"), IDS("Check for updates failed."), false);
}

} // namespace ikm::app
