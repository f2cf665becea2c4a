#pragma once

#include "support/Result.h"

#include <QString>

namespace ikm::config {

// What shutting down a profile session does besides logging "exit inst".
struct ShutdownOptions
{
    // Store the current language in config.ini. Only the GUI wants this:
    // a headless command must not create config.ini as a side effect.
    bool saveLanguage = false;
    // Remove the private preview folder. The CLI leaves it, as a running
    // GUI may be showing previews from it.
    bool removePreviewFolder = true;
};

// The headless part of starting and ending the program for one profile:
// folders, logging, language and the default settings and templates.
class ProfileSession
{
public:
    ProfileSession() = default;
    ~ProfileSession();
    ProfileSession(const ProfileSession&) = delete;
    ProfileSession& operator=(const ProfileSession&) = delete;

    // Opens the profile (`profileOverride` when not empty, else the user's;
    // see support::GetAppDataFolder), starts the log "<profile>/log.txt",
    // chooses the language, and creates preference.xml and the template
    // folder with the demonstration template when they are missing.
    // Fails when the profile folder cannot be created.
    Result<> start(const QString& profileOverride = QString());
    // Ends the session; a no-op when not started. The destructor finishes
    // with the default options.
    void finish(const ShutdownOptions& options = ShutdownOptions());

    bool started() const { return m_started; }
    const QString& profileFolder() const { return m_profileFolder; }
    // "<profile>/templates"
    const QString& templateFolder() const { return m_templateFolder; }
    // "<profile>/config.ini"
    QString configIni() const;

private:
    bool m_started = false;
    QString m_profileFolder;
    QString m_templateFolder;
};

// The GUI's shutdown step: remembers the selected template's index in
// config.ini ("General"/"template").
bool storeTemplateIndexAtShutdown(const QString& profileFolder, int selectedIndex);

} // namespace ikm::config
