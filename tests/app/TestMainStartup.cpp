/*
 * Drives the program's start and finish the way main() does. Each test runs inside a temporary
 * profile and runtime folder named through the environment, with the French locale. Dialog display
 * is replaced by a hook that records each dialog's object name. The first test starts with a mix
 * of paths and checks which become source rows and in what order. It also checks that the
 * quick-start window is offered after a delay, and that finishing saves the chosen template and
 * language, removes the page temp folder and ends the log. The second test checks that a stored
 * preference keeps the quick-start window away.
 */
#include "app/AppStartup.h"
#include "app/CMainDlgUI.h"
#include "app/SourceListModel.h"
#include "config/Preferences.h"
#include "config/TemplateCatalogue.h"
#include "support/IniFile.h"
#include "support/Langs.h"
#include "support/Paths.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace ikm;

namespace {

// Creates an empty file at path, making any missing parent folders first.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

// The program's start and end around its main window, as main() runs them.
class TestMainStartup : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function, so each test gets a fresh root folder that cleanup then
    // removes.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_profile = m_root->filePath(QStringLiteral("profile"));
        qputenv("INKMARK_PROFILE", QFile::encodeName(m_profile));
        const QString run = m_root->filePath(QStringLiteral("run"));
        QDir().mkpath(run);
        // The runtime folder gets owner-only permissions, because Qt expects XDG_RUNTIME_DIR to be
        // private to the user and warns otherwise.
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
        support::CLangs::setLangFolder(QStringLiteral(IKM_SOURCE_DIR "/locales"));
        // fr_FR is the locale seen at startup; the first test expects the language "fr" from it.
        support::CLangs::setLocaleNameForTests(QStringLiteral("fr_FR"));
        m_dialogs.clear();
        // The hook captures this, so it must be reset in cleanup before the test object's members
        // are reused.
        app::CMainDlgUI::hooks().execDialog = [this](QDialog& d) {
            m_dialogs.append(d.objectName());
        };
    }
    void cleanup()
    {
        // Resetting the hooks means nothing after the test calls back into this object.
        app::CMainDlgUI::hooks() = {};
        qunsetenv("INKMARK_PROFILE");
        m_root.reset();
    }

    void firstStartListsFilesOffersQuickStartAndQuitRemembers()
    {
        const QString src = m_root->filePath(QStringLiteral("src"));
        // dir holds 2.pdf and 10.pdf, whose names sort differently as text (10 before 2) than as
        // numbers.
        for (const char* name : {"b.pdf", "A.PDF", "notes.txt", "dir/2.pdf", "dir/10.pdf"}) {
            touch(src + QLatin1Char('/') + QLatin1String(name));
        }
        app::AppStartup startup;
        // The list mixes a non-PDF, a folder, a missing file and a repeat of b.pdf. The expected
        // rows keep the given order, drop notes.txt, missing.pdf and the second b.pdf, and expand
        // dir into 2.pdf then 10.pdf.
        const Result<> started =
            startup.start({src + QStringLiteral("/b.pdf"), src + QStringLiteral("/notes.txt"),
                           src + QStringLiteral("/A.PDF"), src + QStringLiteral("/dir"),
                           src + QStringLiteral("/missing.pdf"), src + QStringLiteral("/b.pdf")});
        QVERIFY2(started.ok(), qPrintable(started.reason()));
        app::CMainDlgUI* window = startup.mainWindow();
        QCOMPARE(startup.env().profileFolder, m_profile);
        QCOMPARE(window->windowTitle(), QStringLiteral("Inkmark"));
        QCOMPARE(support::CLangs::m_curLangID, QStringLiteral("fr")); // from the locale

        app::SourceListModel& model = window->sourceModel();
        QStringList rows;
        for (int r = 0; r < model.rowCount(); ++r) {
            rows.append(QDir(src).relativeFilePath(model.pathAt(r)));
        }
        QCOMPARE(rows, (QStringList{QStringLiteral("b.pdf"), QStringLiteral("A.PDF"),
                                    QStringLiteral("dir/2.pdf"), QStringLiteral("dir/10.pdf")}));

        // The default preferences ask for the quick-start window, a second later.
        QVERIFY(m_dialogs.isEmpty());
        // The offer is delayed, so this waits up to five seconds for the hook to record it.
        QTRY_COMPARE_WITH_TIMEOUT(m_dialogs, QStringList{QStringLiteral("CQuickStartDlgUI")}, 5000);

        // A second template, selected at quit, is remembered.
        QVERIFY(window->catalogue().addTemplate(QStringLiteral("Logo")).ok());
        // The list is reloaded so it shows the new template as row 1 before that row is selected.
        window->LoadTemplates();
        window->findChild<QListWidget*>(QStringLiteral("template_list"))->setCurrentRow(1);
        // The language is changed so that finish() has a value other than the starting "fr" to
        // save.
        support::CLangs::m_curLangID = QStringLiteral("de");
        const QString pageFolder = support::origPageTempFolder();
        QVERIFY(QFileInfo(pageFolder).isDir());
        startup.finish();

        support::IniFile ini(config::configIniPath(m_profile));
        QCOMPARE(ini.readString(QStringLiteral("General"), QStringLiteral("template")),
                 QStringLiteral("1"));
        QCOMPARE(ini.readString(QStringLiteral("General"), QStringLiteral("lang")),
                 QStringLiteral("de"));
        QVERIFY(!QFileInfo::exists(pageFolder));
        QFile log(m_profile + QStringLiteral("/log.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains("load templates end."));
        // "exit inst" must be the last thing logged, so nothing is written after finish() ends the
        // log.
        QVERIFY(text.trimmed().endsWith("exit inst"));
    }

    void quickStartNotOfferedWhenSwitchedOff()
    {
        QDir().mkpath(m_profile);
        QVERIFY(config::CreateDefPreferenceConf(m_profile, m_root->path()).ok());
        // With this value stored, the test expects no quick-start window to be offered.
        QVERIFY(config::storeOpenQuickStartDlg(m_profile, true).ok());
        app::AppStartup startup;
        QVERIFY(startup.start({}).ok());
        QTest::qWait(1500); // past the moment the window would be offered
        QVERIFY(m_dialogs.isEmpty());
        QCOMPARE(startup.mainWindow()->sourceModel().rowCount(), 0);
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_profile;
    QStringList m_dialogs;
};

QTEST_MAIN(TestMainStartup)
#include "TestMainStartup.moc"
