#pragma once

#include "config/Startup.h"

namespace ikm::cli {

// A profile session as every command opens it. Closing it neither stores
// the language (no config.ini appears as a side effect) nor removes the
// preview folder, which a running GUI may be showing.
class HeadlessSession
{
public:
    HeadlessSession() = default;
    ~HeadlessSession()
    {
        config::ShutdownOptions shutdown;
        shutdown.saveLanguage = false;
        shutdown.removePreviewFolder = false;
        m_session.finish(shutdown);
    }
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    Result<> start(const QString& profileOverride) { return m_session.start(profileOverride); }
    const config::ProfileSession& operator*() const { return m_session; }
    const config::ProfileSession* operator->() const { return &m_session; }

private:
    config::ProfileSession m_session;
};

} // namespace ikm::cli
