/*
 * Builds one main window on a profile of its own inside a temporary folder, so that tests can
 * drive it and then inspect what it tried to do outside itself. The constructor first prepares the
 * environment the window reads: a runtime folder, profile, template and output folders, the log
 * file, the language, and default preferences and templates. It then points the window's shared
 * static hooks at lambdas that append each request to the public lists, and only after that builds
 * the window. The destructor undoes these steps in reverse order.
 */
#pragma once

// A main window on a profile of its own in a temporary folder, with every
// way out to the desktop (file dialog, file manager, browser, helper
// programs, modal windows) caught and recorded.

#include "app/AppEnv.h"
#include "app/CMainDlgUI.h"
#include "app/CMsgWnd.h"
#include "app/CNewTemplateUI.h"
#include "app/SourceListModel.h"
#include "common/LogLines.h"
#include "config/Preferences.h"
#include "config/TemplateCatalogue.h"
#include "support/Langs.h"
#include "support/Log.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <initializer_list>
#include <memory>

namespace ikm::test {

// A list of texts written as plain literals.
inline QStringList strings(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items) {
        list.append(QString::fromUtf8(item));
    }
    return list;
}

// Parent folders are created first. On a failed open, QVERIFY records the failure and returns from
// this void function, so nothing is written.
inline void writeFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class MainWindowHarness
{
public:
    explicit MainWindowHarness(const QString& lang = QStringLiteral("en"))
    {
        // The private temporary folder (page images, working copies) of
        // this test alone.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath(QStringLiteral("run"))));
        QDir().mkpath(root.filePath(QStringLiteral("run")));
        // Only the owner may read, write and enter this folder, as Qt expects of a runtime folder.
        QFile::setPermissions(root.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        env.profileFolder = root.filePath(QStringLiteral("profile"));
        env.templateFolder = env.profileFolder + QStringLiteral("/templates");
        env.programFolder = QStringLiteral(IKM_BIN_DIR);
        env.dataFolder = QStringLiteral(IKM_BIN_DIR);
        outFolder = root.filePath(QStringLiteral("out"));
        QDir().mkpath(env.profileFolder);
        QDir().mkpath(outFolder);
        // The log goes to profile/log.txt, the same path that logPath and logLines read back.
        support::InitLog4cplus(logPath());
        support::CLangs::setLangFolder(QStringLiteral(IKM_SOURCE_DIR "/locales"));
        support::CLangs::setProfileFolder(env.profileFolder);
        support::CLangs::m_curLangID = lang;
        // Without preferences the window cannot be built, so qFatal stops the whole test run
        // rather than a single test.
        if (!config::CreateDefPreferenceConf(env.profileFolder, outFolder)) {
            qFatal("cannot write the test preferences");
        }
        config::CreateDefTemplatesConf(env.templateFolder);

        // The hooks are shared by every window and capture this harness, so the destructor must
        // reset them before the harness is gone.
        auto& hooks = app::CMainDlgUI::hooks();
        // Returns whatever the test stored in nextChosenFiles at the moment the dialog would open.
        hooks.chooseFiles = [this] { return nextChosenFiles; };
        hooks.reveal = [this](const QString& path) { revealed.append(path); };
        hooks.openUrl = [this](const QUrl& url) { openedUrls.append(url); };
        // A start is recorded as "program arg1 arg2" and always reported as successful.
        hooks.startDetached = [this](const QString& program, const QStringList& args) {
            started.append(program + QLatin1Char(' ') + args.join(QLatin1Char(' ')));
            return true;
        };
        // Only the dialog's object name is recorded; no modal loop runs.
        hooks.execDialog = [this](QDialog& dialog) { dialogs.append(dialog.objectName()); };
        app::CMsgWnd::clearTestHooks();
        app::CNewTemplateUI::clearTestHooks();

        // Built after the hooks are in place, so calls made while building the window or in
        // LoadTemplates are caught as well.
        window = std::make_unique<app::CMainDlgUI>(env);
        window->LoadTemplates();
    }

    ~MainWindowHarness()
    {
        // The window goes first, so its teardown still finds the hooks set and logging running.
        window.reset();
        app::CMainDlgUI::hooks() = {};
        app::CMsgWnd::clearTestHooks();
        app::CNewTemplateUI::clearTestHooks();
        support::ShutdownLog4cplus();
    }

    QString logPath() const { return env.profileFolder + QStringLiteral("/log.txt"); }

    // The messages of the log lines, without date and level.
    QStringList logLines() const { return logMessages(logPath()); }

    template <typename T> T* child(const char* name) const
    {
        // Searches all descendants by object name and type; nullptr when no match exists.
        return window->findChild<T*>(QLatin1String(name));
    }
    QAbstractButton* button(const char* name) const { return child<QAbstractButton>(name); }
    app::SourceListModel& model() const { return window->sourceModel(); }

    QStringList rows() const
    {
        QStringList paths;
        for (int r = 0; r < model().rowCount(); ++r) {
            paths.append(model().pathAt(r));
        }
        return paths;
    }

    // Declared first, so the folder exists before the constructor body uses it and is removed only
    // after every other member is destroyed.
    QTemporaryDir root;
    app::AppEnv env;
    QString outFolder;
    std::unique_ptr<app::CMainDlgUI> window;

    // Set this before the action that would open the file dialog.
    QStringList nextChosenFiles;
    QStringList revealed;
    QList<QUrl> openedUrls;
    QStringList started;
    QStringList dialogs;
};

} // namespace ikm::test
