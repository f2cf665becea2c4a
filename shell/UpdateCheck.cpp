/*
 * Checks for a newer release. start() accepts only http(s) addresses and issues a GET with caching
 * off under both a transfer timeout and a deadline timer. onReplyFinished then checks the error,
 * HTTP status, size and content, keeps the body at the local path, and reads the three version
 * numbers back from that copy. It then emits newVersion, noNewVersion or checkFailed, followed by
 * finished on every path. Each start abandons the previous request, and m_reply and m_generation
 * make results from an abandoned request do nothing.
 */
#include "shell/UpdateCheck.h"

#include "support/AtomicFile.h"
#include "support/IniFile.h"
#include "support/Log.h"
#include "support/Utilities.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace ikm::shell {

namespace {

const QString kSection = QStringLiteral("Gerneral"); // spelled as the server has it

// A body without the version section is not a version file: a captive
// portal's login page or a server's error page must not read as 0.0.0.
bool looksLikeVersionFile(const QByteArray& body)
{
    // Matches, in any case and on any line, a line holding only [Gerneral] with optional spaces or
    // tabs and a trailing CR. A NUL byte anywhere rejects the body.
    static const QRegularExpression section(
        QStringLiteral("^[ \\t]*\\[[ \\t]*Gerneral[ \\t]*\\][ \\t]*\\r?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    return !body.contains('\0') && section.match(QString::fromUtf8(body)).hasMatch();
}

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

ProductVersion parseProductVersion(const QString& text)
{
    // Missing or non-numeric parts read as 0, and extra parts are ignored: "2.5" gives 2.5.0 and
    // "2.x.7" gives 2.0.7.
    const QStringList parts = text.trimmed().split(u'.');
    auto part = [&parts](int i) { return i < parts.size() ? parts[i].toInt() : 0; };
    return {part(0), part(1), part(2)};
}

ProductVersion GetProductVersion()
{
    return parseProductVersion(QStringLiteral(IKM_VERSION));
}

bool isNewerVersion(const ProductVersion& server, const ProductVersion& running)
{
    // Fields are compared in order: 1.4.0 against 1.3.9 is newer, and equal versions are not.
    if (server.major != running.major) {
        return server.major > running.major;
    }
    if (server.minor != running.minor) {
        return server.minor > running.minor;
    }
    return server.build > running.build;
}

QString versionFileUrl(const QString& builtInUrl)
{
    // An override that is empty after trimming falls back to the built-in address.
    const QString fromEnvironment = qEnvironmentVariable("INKMARK_UPDATE_URL").trimmed();
    return fromEnvironment.isEmpty() ? builtInUrl : fromEnvironment;
}

UpdateCheck::UpdateCheck(QString url, QString localCopyPath, ProductVersion running,
                         QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_localCopyPath(std::move(localCopyPath)),
      m_running(running), m_network(new QNetworkAccessManager(this)), m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
    // The deadline covers the whole request. The abort then arrives in onReplyFinished as an error
    // and ends in fail.
    connect(m_deadline, &QTimer::timeout, this, [this] {
        if (m_reply) {
            // abort() finishes the reply with OperationCanceledError.
            m_reply->abort();
        }
    });
}

UpdateCheck::~UpdateCheck()
{
    abandonRunningCheck();
}

void UpdateCheck::abandonRunningCheck()
{
    m_deadline->stop();
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        // Disconnecting first stops the finished signal that abort emits from reaching
        // onReplyFinished.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void UpdateCheck::start(bool userStarted)
{
    abandonRunningCheck();
    // The new generation makes a queued failure from an earlier start do nothing.
    ++m_generation;
    m_userStarted = userStarted;

    const QUrl url(m_url);
    if (!isWebAddress(url)) {
        // Only web addresses: a file:// or ftp:// override must not read
        // local files or reach other services.
        const quint64 generation = m_generation;
        // Queued, so a rejected address fails after start returns, as a network failure would.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation) {
                    fail("not a web address", m_url);
                }
            },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(url);
    // Always ask the server: a cached version file would hide a new release.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    // This refuses redirects from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_timeoutMs);

    QNetworkReply* reply = m_network->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        // The download is aborted as soon as the received bytes pass the cap; the total size is
        // not consulted.
        if (received > kMaxVersionFileSize) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
    m_deadline->start(m_timeoutMs);
}

void UpdateCheck::onReplyFinished(QNetworkReply* reply)
{
    // Every reply is released, the stale ones included, but only the current one is acted upon.
    reply->deleteLater();
    if (reply != m_reply) {
        return;
    }
    m_reply = nullptr;
    m_deadline->stop();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The transport error is checked before the status; aborts from the deadline or from the size
    // cap end here.
    if (reply->error() != QNetworkReply::NoError) {
        fail("download failed", reply->errorString());
        return;
    }
    if (status < 200 || status > 299) {
        fail("download failed", QStringLiteral("HTTP status %1").arg(status));
        return;
    }
    const QByteArray body = reply->readAll();
    // The size is checked again because the progress abort only fires on a report that exceeds the
    // cap.
    if (body.size() > kMaxVersionFileSize || !looksLikeVersionFile(body)) {
        fail("not a version file", m_url);
        return;
    }

    // The values are read back from the written copy, so the reported version is the one kept on
    // disk; a missing key reads as 0.
    support::CreateAllDirectories(QFileInfo(m_localCopyPath).absolutePath());
    const Result<void> written = support::writeFileAtomically(m_localCopyPath, body);
    if (!written) {
        fail("cannot keep the version file", written.reason());
        return;
    }
    const support::IniFile ini(m_localCopyPath);
    report({ini.readInt(kSection, QStringLiteral("major_version"), 0),
            ini.readInt(kSection, QStringLiteral("minor_version"), 0),
            ini.readInt(kSection, QStringLiteral("build"), 0)});
}

void UpdateCheck::fail(const char* reason, const QString& detail)
{
    support::LogToFile(support::kLogError, "update check: %s: %s", reason, qUtf8Printable(detail));
    // Checks not started by the user fail silently apart from the log line.
    if (m_userStarted) {
        emit checkFailed();
    }
    emit finished();
}

void UpdateCheck::report(const ProductVersion& server)
{
    support::LogToFile(support::kLogInfo, "update check: server %d.%d.%d, running %d.%d.%d",
                       server.major, server.minor, server.build, m_running.major, m_running.minor,
                       m_running.build);
    if (isNewerVersion(server, m_running)) {
        emit newVersion(server.major, server.minor, server.build);
    } else if (m_userStarted) {
        emit noNewVersion(server.major, server.minor, server.build);
    }
    emit finished();
}

} // namespace ikm::shell
