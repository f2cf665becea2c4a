#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace ikm::shell {

struct ProductVersion
{
    int major = 0;
    int minor = 0;
    int build = 0;
};

// The running program's version (the CMake project version).
ProductVersion GetProductVersion();

// "major.minor.build" read as far as it goes; parts that are missing or not
// numbers read as 0 ("2.3" is 2.3.0).
ProductVersion parseProductVersion(const QString& text);

// True when `server` is newer than `running`: major, then minor, then build.
bool isNewerVersion(const ProductVersion& server, const ProductVersion& running);

// The version file's address: $INKMARK_UPDATE_URL when set, else the
// address the program was built with (empty: no check at all).
QString versionFileUrl(const QString& builtInUrl);

// One check of the version file "ikm_version.ini" (INI, section "Gerneral",
// keys "major_version", "minor_version", "build"). Downloads it into a local
// copy, compares, and emits exactly one signal or none: a check started at
// start-up reports only a newer version; one the user started also reports
// the latest version and failures. Runs on the event loop of the thread
// that owns it (Qt Network), never blocking it.
class UpdateCheck : public QObject
{
    Q_OBJECT
public:
    UpdateCheck(QString url, QString localCopyPath, ProductVersion running,
                QObject* parent = nullptr);

    ~UpdateCheck() override;

    // Longest a check may take (connecting included) before it counts as
    // failed.
    static constexpr int kDefaultTimeoutMs = 8000;
    // A version file is a few lines; anything bigger is not one.
    static constexpr qint64 kMaxVersionFileSize = 64 * 1024;

    void setTimeoutMs(int timeoutMs) { m_timeoutMs = timeoutMs; }

    // Starts a check; a check still running is abandoned (it emits nothing).
    // Always reports asynchronously, never from within start().
    void start(bool userStarted);
    bool isRunning() const { return m_reply != nullptr; }

signals:
    void newVersion(int major, int minor, int build);
    void noNewVersion(int major, int minor, int build);
    void checkFailed();
    // After every check that was not abandoned, following its result signal
    // (if any).
    void finished();

private:
    void onReplyFinished(QNetworkReply* reply);
    void fail(const char* reason, const QString& detail);
    void report(const ProductVersion& server);
    void abandonRunningCheck();

    QString m_url;
    QString m_localCopyPath;
    ProductVersion m_running;
    int m_timeoutMs = kDefaultTimeoutMs;
    bool m_userStarted = false;
    quint64 m_generation = 0; // counts start() calls; stale reports are dropped
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr; // the running check's download
    QTimer* m_deadline = nullptr;
};

} // namespace ikm::shell
