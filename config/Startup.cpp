/*
 * Starts and ends one profile session. start resolves the profile folder, then sets up logging,
 * the language and the default preference and template files; finish undoes the runtime parts.
 * m_started guards both steps, so a second start is refused, and finish does nothing when the
 * session was never started or has already finished. The destructor calls finish with the default
 * options, so a session left open still shuts the log down.
 */
#include "config/Startup.h"

#include "config/Preferences.h"
#include "config/TemplateCatalogue.h"
#include "support/Langs.h"
#include "support/Log.h"
#include "support/Paths.h"

#include <QFileInfo>

namespace ikm::config {

ProfileSession::~ProfileSession()
{
    finish();
}

Result<> ProfileSession::start(const QString& profileOverride)
{
    // Refusing a second start keeps logging and the language from being set up twice.
    if (m_started) {
        return Result<>::failure(QStringLiteral("the profile session is already started"));
    }
    support::setProfileFolderOverride(profileOverride);
    const QString profile = support::GetAppDataFolder();
    if (profile.isEmpty() || !QFileInfo(profile).isDir()) {
        // When no folder could be resolved, the reason shows the override text, because there is
        // no resolved path to show.
        return Result<>::failure(QStringLiteral("cannot create the profile folder %1")
                                     .arg(profile.isEmpty() ? profileOverride : profile));
    }
    // Set only after the folder check, so a failed start leaves the session unstarted and finish
    // stays a no-op.
    m_profileFolder = profile;
    m_started = true;

    support::InitLog4cplus(QStringLiteral("%1/log.txt").arg(profile));
    support::CLangs::setProfileFolder(profile);
    support::CLangs::chooseAtStart();
    m_templateFolder = support::templateFolderOf(profile);

    // The documents folder is created by asking for it, so it is asked for
    // only when the default preferences are actually written.
    if (!QFileInfo::exists(preferencePath(profile))) {
        // Without the file a run uses the built-in defaults: worth a log line,
        // not a refused start.
        if (auto written = CreateDefPreferenceConf(profile, support::GetPersonalFolder());
            !written) {
            support::LogToFile(support::kLogError, "%s", qUtf8Printable(written.reason()));
        }
    }
    // CreateDefTemplatesConf returns at once when the template folder already exists.
    CreateDefTemplatesConf(m_templateFolder);
    return {};
}

void ProfileSession::finish(const ShutdownOptions& options)
{
    if (!m_started) {
        return;
    }
    // Cleared first, so an explicit finish followed by the destructor's call shuts down only once.
    m_started = false;
    if (options.removePreviewFolder) {
        support::DeleteTmpPreviewFolder();
    }
    if (options.saveLanguage) {
        support::CLangs::SaveCurrentLangToConfig();
    }
    support::LogToFile(support::kLogInfo, "exit inst");
    // The log is shut down last, after the exit line has been written.
    support::ShutdownLog4cplus();
}

QString ProfileSession::configIni() const
{
    return configIniPath(m_profileFolder);
}

bool storeTemplateIndexAtShutdown(const QString& profileFolder, int selectedIndex)
{
    return storeSelectedTemplateIndex(profileFolder, selectedIndex);
}

} // namespace ikm::config
