/*
 * Checks the messages the update check produces, using a local HTTP server that answers every
 * request with one version file, or with 404 when given nothing. Each row says whether the check
 * comes from the menu or from the start-up call, what the server serves, and the single message
 * expected, or that nothing is shown. A newer version is announced either way. The same version,
 * an older one or a failed request is reported only when started from the menu. The server's
 * address reaches the window through an environment variable set before the harness builds it.
 */
#include "MainWindowHarness.h"

#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>

using namespace ikm;
using ikm::test::MainWindowHarness;

namespace {

// Serves one answer to every request: the version file, or a 404 when the
// body is empty.
class VersionServer : public QObject
{
public:
    // Listens on a free loopback port. The handlers below answer each connection once its request
    // header has arrived.
    explicit VersionServer(QByteArray body) : m_body(std::move(body))
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Pending connections are drained in a loop, since one newConnection signal can stand
            // for several.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Only a read that holds the blank line ending the request header is counted
                    // and answered; other reads are ignored.
                    if (!socket->readAll().contains("\r\n\r\n")) {
                        return;
                    }
                    ++requests;
                    // An empty body gives a 404, which the check is expected to treat as a
                    // failure.
                    const QByteArray status = m_body.isEmpty() ? "404 Not Found" : "200 OK";
                    socket->write("HTTP/1.1 " + status +
                                  "\r\nContent-Type: text/plain\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(m_body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + m_body);
                    // The socket is closed after the reply; the disconnected handler then deletes
                    // it.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const
    {
        // The host matches the LocalHost address the server listens on, and the port is the one
        // the system picked.
        return QStringLiteral("http://127.0.0.1:%1/ikm_version.ini").arg(m_server.serverPort());
    }
    int requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_body;
};

// Builds the text of a version file from the three numbers given.
QByteArray versionFile(int major, int minor, int build)
{
    return QStringLiteral("[Gerneral]\r\nmajor_version=%1\r\nminor_version=%2\r\nbuild=%3\r\n")
        .arg(major)
        .arg(minor)
        .arg(build)
        .toUtf8();
}

} // namespace

class TestMainUpdateCheck : public QObject
{
    Q_OBJECT
private slots:
    void messages_data();
    void messages();
};

void TestMainUpdateCheck::messages_data()
{
    QTest::addColumn<bool>("userStarted");
    QTest::addColumn<QByteArray>("served"); // empty: the server answers 404
    QTest::addColumn<QString>("expected");  // empty: nothing is shown

    const QString newer = QStringLiteral(
        "Inkmark|There is a new version (9.0.0) available, would you like to download it now?");
    const QString latest = QStringLiteral("Inkmark|You are using the latest version, thank you.");
    const QString failed = QStringLiteral("Inkmark|Check for updates failed.");
    // Each case is added once per way of starting, named with that way, so rows read like "menu:
    // newer".
    for (bool user : {true, false}) {
        const char* how = user ? "menu" : "start";
        QTest::addRow("%s: newer", how) << user << versionFile(9, 0, 0) << newer;
        // "same" serves 0.1.0 and "older" serves 0.0.9. Both expect the latest-version message
        // from the menu and nothing at start.
        QTest::addRow("%s: same", how)
            << user << versionFile(0, 1, 0) << (user ? latest : QString());
        QTest::addRow("%s: older", how)
            << user << versionFile(0, 0, 9) << (user ? latest : QString());
        QTest::addRow("%s: failure", how) << user << QByteArray() << (user ? failed : QString());
    }
}

void TestMainUpdateCheck::messages()
{
    QFETCH(bool, userStarted);
    QFETCH(QByteArray, served);
    QFETCH(QString, expected);

    VersionServer server(served);
    // Set before the harness builds the window, which is why the menu item can be checked for
    // visibility right after.
    qputenv("INKMARK_UPDATE_URL", server.url().toUtf8());
    MainWindowHarness h;
    auto* item =
        h.child<QMenu>("main_menu")->findChild<QAction*>(QStringLiteral("menu_checkupdate"));
    QVERIFY(item->isVisible()); // a version-file address makes the command available
    // An answer is prepared in case the check asks a question, as it does for a newer version.
    app::CMsgWnd::setNextAnswers({1});
    if (userStarted) {
        item->trigger();
    } else {
        // false marks the check as not started by the user, the way it runs at start-up.
        h.window->CheckUpdate(false);
    }
    if (!expected.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(app::CMsgWnd::shownMessages(), QStringList{expected}, 20000);
    } else {
        // With nothing to show, success means the server answered exactly once and then no message
        // appeared.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests, 1, 20000);
        QTest::qWait(500); // the answer is read and compared
        QVERIFY(app::CMsgWnd::shownMessages().isEmpty());
    }
    // Unset so that later rows do not reach a server that no longer exists.
    qunsetenv("INKMARK_UPDATE_URL");
}

QTEST_MAIN(TestMainUpdateCheck)
#include "TestMainUpdateCheck.moc"
