/*
 * Edits the output preferences stored under the profile folder. The constructor fills the combos,
 * shows the defaults overlaid with stored values, enables the rows those values call for, and only
 * then connects the signals. The folder and name rows carry their code in kCodeRole; the
 * page-range row's index is itself the stored OutputFormat. accept and reject both go through
 * saveAndClose, which refuses the source-folder-and-source-name pair and otherwise writes the
 * file. A failed write asks whether to close unsaved. Tests can replace the folder picker through
 * a file-wide function.
 */
#include "app/CPreferenceDlgUI.h"

#include "app/CMsgWnd.h"
#include "app/Ids.h"
#include "config/Preferences.h"
#include "ui_CPreferenceDlgUI.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>

namespace ikm::app {

namespace {

// While this is empty, BrowseOutputFolder shows the system folder dialog.
CPreferenceDlgUI::FolderPicker s_folderPicker;

// What the window shows when preference.xml lacks a value: the defaults a
// new profile gets.
config::Preferences windowDefaults()
{
    config::Preferences prefs;
    prefs.OutputFolderOpts = 0;
    // By default the output goes to an "Inkmark" folder under the user's documents folder.
    prefs.OutputFolderPath = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                             QStringLiteral("/Inkmark");
    prefs.OutputFileNameOpts = 1;
    prefs.OutputFileNameSuffix = QStringLiteral("_new");
    prefs.OutputFormat = 0;
    return prefs;
}

int selectedCode(const QComboBox* combo)
{
    // No selection (index -1) reads as code 0, the same as the first row.
    return combo->currentIndex() < 0 ? 0 : combo->currentData(CPreferenceDlgUI::kCodeRole).toInt();
}

// Selects the row standing for `code`; an unknown code keeps the selection.
void selectCode(QComboBox* combo, int code)
{
    // findData returns -1 when no row holds the code.
    const int row = combo->findData(code, CPreferenceDlgUI::kCodeRole);
    if (row >= 0) {
        combo->setCurrentIndex(row);
    }
}

} // namespace

CPreferenceDlgUI::CPreferenceDlgUI(QWidget* parent, QString profileFolder)
    : QDialog(parent), m_ui(std::make_unique<Ui::CPreferenceDlgUI>()),
      m_profileFolder(std::move(profileFolder))
{
    m_ui->setupUi(this);

    // Rows stand in code order; each carries its code as item data.
    const QString folderRows[] = {IDS("Save to source directory"), IDS("Save to this folder")};
    // The combo starts empty, so each row's index equals its code and setItemData(code, …) reaches
    // the row just added.
    for (int code = 0; code < 2; ++code) {
        m_ui->output_folder_combo->addItem(folderRows[code]);
        m_ui->output_folder_combo->setItemData(code, code, kCodeRole);
    }
    const QString nameRows[] = {IDS("Save as source file name"),
                                IDS("Add a suffix to the source file name")};
    for (int code = 0; code < 2; ++code) {
        m_ui->output_name_combo->addItem(nameRows[code]);
        m_ui->output_name_combo->setItemData(code, code, kCodeRole);
    }
    // These rows carry no code; their index is the stored value, 0 to 3.
    m_ui->watermark_range_combo->addItems({IDS("All pages"), IDS("Odd pages (1, 3, 5, …)"),
                                           IDS("Even pages (2, 4, 6, …)"), IDS("First page only")});

    QPushButton* ok = m_ui->button_box->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("ok_btn"));
    // As the default button, OK answers Enter from any field.
    ok->setDefault(true);

    // Loading runs before the connections, so its selection changes trigger nothing, and
    // updateEnabledRows is called once by hand.
    LoadConfFromXml();
    updateEnabledRows();

    connect(m_ui->output_folder_combo, &QComboBox::currentIndexChanged, this,
            &CPreferenceDlgUI::updateEnabledRows);
    connect(m_ui->output_name_combo, &QComboBox::currentIndexChanged, this,
            &CPreferenceDlgUI::updateEnabledRows);
    connect(m_ui->browse_output_btn, &QPushButton::clicked, this,
            &CPreferenceDlgUI::BrowseOutputFolder);
    // The overridden accept may keep the window open, so OK does not close it directly.
    connect(m_ui->button_box, &QDialogButtonBox::accepted, this, &CPreferenceDlgUI::accept);
}

CPreferenceDlgUI::~CPreferenceDlgUI() = default;

int CPreferenceDlgUI::GetOutputFolderType() const
{
    return selectedCode(m_ui->output_folder_combo);
}

int CPreferenceDlgUI::GetOutputNameType() const
{
    return selectedCode(m_ui->output_name_combo);
}

void CPreferenceDlgUI::setFolderPickerForTests(FolderPicker picker)
{
    s_folderPicker = std::move(picker);
}

void CPreferenceDlgUI::accept()
{
    if (saveAndClose()) {
        QDialog::accept();
    }
}

// Closing the window saves as OK does.
void CPreferenceDlgUI::reject()
{
    // A refused or kept-open save leaves the window open, so Escape or the frame's close does not
    // close it either.
    if (saveAndClose()) {
        QDialog::reject();
    }
}

void CPreferenceDlgUI::LoadConfFromXml()
{
    config::Preferences prefs = windowDefaults();
    config::GetConfFromXml(m_profileFolder, prefs);
    selectCode(m_ui->output_folder_combo, prefs.OutputFolderOpts);
    m_ui->output_path_edit->setText(prefs.OutputFolderPath);
    selectCode(m_ui->output_name_combo, prefs.OutputFileNameOpts);
    m_ui->outname_suffix_edit->setText(prefs.OutputFileNameSuffix);
    // An out-of-range stored value leaves the first row selected.
    if (prefs.OutputFormat >= 0 && prefs.OutputFormat < m_ui->watermark_range_combo->count()) {
        m_ui->watermark_range_combo->setCurrentIndex(prefs.OutputFormat);
    }
}

bool CPreferenceDlgUI::saveAndClose()
{
    // Same folder and same name would write the output over its source.
    if (GetOutputFolderType() == 0 && GetOutputNameType() == 0) {
        CMsgWnd::MessageBox(this, IDS("Notice"),
                            IDS("Please do not select 'Save to source directory' and 'Save as "
                                "source file name' at the same time."),
                            false);
        return false;
    }
    return SaveConfigToXml();
}

bool CPreferenceDlgUI::SaveConfigToXml()
{
    config::Preferences values;
    values.OutputFolderOpts = GetOutputFolderType();
    values.OutputFolderPath = m_ui->output_path_edit->text();
    values.OutputFileNameOpts = GetOutputNameType();
    values.OutputFileNameSuffix = m_ui->outname_suffix_edit->text();
    // With no row selected (-1), 0 is stored.
    values.OutputFormat = std::max(0, m_ui->watermark_range_combo->currentIndex());
    if (config::SaveConfigToXml(m_profileFolder, values)) {
        return true;
    }
    const QString message = IDS("The preferences could not be saved to %1.")
                                .arg(config::preferencePath(m_profileFolder)) +
                            QStringLiteral("\n\n") + IDS("Close the window without saving them?");
    // MessageBox gives 1 on confirm: the window closes unsaved. A cancel gives 0, and the window
    // stays open so the user can change the path.
    return CMsgWnd::MessageBox(this, IDS("Inkmark"), message, true) == 1;
}

void CPreferenceDlgUI::BrowseOutputFolder()
{
    const QString typed = m_ui->output_path_edit->text();
    // The picker starts at the typed folder when it exists, else at the documents folder.
    const QString start = !typed.isEmpty() && QFileInfo(typed).isDir()
                              ? typed
                              : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    std::optional<QString> chosen;
    if (s_folderPicker) {
        chosen = s_folderPicker(start);
    } else {
        const QString folder = QFileDialog::getExistingDirectory(this, IDS("Select folder"), start);
        if (!folder.isEmpty()) {
            chosen = folder;
        }
    }
    // An empty answer from the test picker counts as a cancel, like the dialog's empty result.
    if (chosen && !chosen->isEmpty()) {
        m_ui->output_path_edit->setText(*chosen);
    }
}

void CPreferenceDlgUI::updateEnabledRows()
{
    // Folder code 0 writes beside the source, so the path and Browse are off. Name code 0 keeps
    // the source name, so the suffix is off.
    const bool ownFolder = GetOutputFolderType() != 0;
    m_ui->output_path_edit->setEnabled(ownFolder);
    m_ui->browse_output_btn->setEnabled(ownFolder);
    m_ui->outname_suffix_edit->setEnabled(GetOutputNameType() != 0);
}

} // namespace ikm::app
