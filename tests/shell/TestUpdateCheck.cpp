/*
 * Runs UpdateCheck against a small loopback HTTP server and records which signals it emits. Most
 * tests queue canned answers on a LocalHttpServer, build an UpdateCheck from the server's URL, a
 * path for the local copy inside a QTemporaryDir and the running version 2.3.4, and then call
 * runCheck, which spins a QEventLoop until finished arrives. The table test pairs one server
 * answer and who started the check with the single signal expected, if any. The other tests cover
 * refused connections, non-web addresses, the request line and saved copy, restarting a running
 * check, version ordering, the build's own version and the environment override of the address.
 */
#include "shell/UpdateCheck.h"

#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>

using namespace ikm::shell;

namespace {

// What the local server does with one request.
struct Response
{
    // Any nonzero status goes out unchanged in the status line, so 404 and 500 reach the client as
    // HTTP errors.
    int status = 200; // 0: accept and never answer
    QByteArray body;
};

// A tiny HTTP server on 127.0.0.1 answering each connection with the next
// queued response (the last one repeats).
class LocalHttpServer
{
public:
    LocalHttpServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        // Every newConnection is handled by accept, which hooks each new socket up to answer once
        // its request headers are complete.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }

    // Responses are served in FIFO order, one per request; see answer for how the last one is
    // kept.
    void queue(Response response) { m_responses.push_back(std::move(response)); }
    QString url() const
    {
        // The path is fixed, but the server answers any path. Only lastRequest lets a test check
        // what was actually asked for.
        return QStringLiteral("http://127.0.0.1:%1/ikm_version.ini").arg(m_server.serverPort());
    }
    // Raw bytes of the most recent complete request, up to and including its blank line.
    const QByteArray& lastRequest() const { return m_lastRequest; }

private:
    void accept()
    {
        // Loops until nextPendingConnection returns null, because one newConnection signal can
        // stand for several waiting sockets.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // Parenting to m_server ties each socket's lifetime to the server, so sockets that are
            // never answered are still deleted with it.
            socket->setParent(&m_server);
            // Headers can arrive over several readyRead calls, so bytes are collected per socket
            // until the blank line appears. The socket is the context object, so the connection
            // dies with it.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_buffer[socket] += socket->readAll();
                if (m_buffer[socket].contains("\r\n\r\n")) {
                    answer(socket);
                }
            });
        }
    }

    void answer(QTcpSocket* socket)
    {
        // take removes the entry, so finished sockets leave no buffer behind in m_buffer.
        m_lastRequest = m_buffer.take(socket);
        // With nothing queued, every request gets 404 with an empty body.
        Response response = m_responses.empty() ? Response{404, {}} : m_responses.front();
        // The front is popped only while more than one response is queued. After queueing {0} and
        // then {200}, the first request stays silent and the second and all later ones get 200.
        if (m_responses.size() > 1) {
            m_responses.pop_front();
        }
        // Status 0 leaves the socket open with nothing written, so the client can only give up by
        // its own timeout.
        if (response.status == 0) {
            return;
        }
        // Content-Length and Connection: close tell the client where the body ends. The reason
        // phrase is arbitrary, because the client goes by the number.
        socket->write("HTTP/1.1 " + QByteArray::number(response.status) +
                      " Whatever\r\nContent-Type: text/plain\r\nContent-Length: " +
                      QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n" +
                      response.body);
        // disconnectFromHost closes only after the pending write has been sent.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    // Front is the next answer; it always holds at least one entry once something has been queued.
    std::deque<Response> m_responses;
    // Partial request bytes, keyed by socket pointer until that socket is answered.
    QHash<QTcpSocket*, QByteArray> m_buffer;
    QByteArray m_lastRequest;
};

// What one check reported.
struct Outcome
{
    // Signals are kept in the order they were emitted, so comparing against a one-element list
    // also proves no other signal fired.
    QStringList signals_; // "new 2.3.5", "latest 2.3.4", "failed"
    // Stays false when runCheck's 20 s guard ends the loop before finished is emitted.
    bool finished = false;
};

// Runs the event loop until the check has finished (or 20 s have passed).
Outcome runCheck(UpdateCheck& check, bool userStarted)
{
    Outcome outcome;
    // Every connection below uses loop as its context, so all of them are dropped when runCheck
    // returns. This matters because the same UpdateCheck is reused and its lambdas capture locals
    // by reference.
    QEventLoop loop;
    // Formats a version such as 2, 3, 5 into the text "2.3.5".
    auto version = [](int a, int b, int c) {
        return QStringLiteral("%1.%2.%3").arg(a).arg(b).arg(c);
    };
    QObject::connect(&check, &UpdateCheck::newVersion, &loop, [&](int a, int b, int c) {
        outcome.signals_.append(QStringLiteral("new ") + version(a, b, c));
    });
    QObject::connect(&check, &UpdateCheck::noNewVersion, &loop, [&](int a, int b, int c) {
        outcome.signals_.append(QStringLiteral("latest ") + version(a, b, c));
    });
    QObject::connect(&check, &UpdateCheck::checkFailed, &loop,
                     [&] { outcome.signals_.append(QStringLiteral("failed")); });
    QObject::connect(&check, &UpdateCheck::finished, &loop, [&] {
        outcome.finished = true;
        loop.quit();
    });
    // Guard timer: if finished never arrives, the loop quits after 20 s and the caller sees
    // finished == false.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // start is called only after every signal is connected, so no report is missed.
    check.start(userStarted);
    loop.exec();
    return outcome;
}

// Builds a version file: a comment line, a CRLF, the section header spelled as shown, then the
// given key lines unchanged. The table feeds it both CRLF and LF keys.
QByteArray versionFile(const char* keys)
{
    return QByteArray("; published with every release\r\n[Gerneral]\r\n") + keys;
}

// The running version 2.3.4, against which every served version is compared.
const ProductVersion kRunning{2, 3, 4};

struct CheckCase
{
    // Becomes the test-name suffix through the generator lambda of INSTANTIATE_TEST_SUITE_P.
    const char* name;
    Response response;
    bool userStarted;
    const char* expected; // "" for no signal
};

// An empty fixture that only carries the CheckCase parameter type.
class UpdateCheckTable : public ::testing::TestWithParam<CheckCase>
{
};

} // namespace

TEST_P(UpdateCheckTable, ReportsWhatTheServerSays)
{
    const CheckCase& c = GetParam();
    LocalHttpServer server;
    server.queue(c.response);
    QTemporaryDir dir;
    // The copy path has a subfolder that the temporary directory does not contain yet.
    UpdateCheck check(server.url(), dir.filePath(QStringLiteral("Inkmark/ikm_version2.ini")),
                      kRunning);
    // 2 s bounds the never-answered cases well inside runCheck's 20 s guard, so they still reach
    // finished.
    check.setTimeoutMs(2000);

    const Outcome outcome = runCheck(check, c.userStarted);

    ASSERT_TRUE(outcome.finished);
    // An empty expected text maps to an empty list, so silent cases assert that no signal fired at
    // all.
    const QStringList expected = QString::fromLatin1(c.expected).isEmpty()
                                     ? QStringList()
                                     : QStringList{QString::fromLatin1(c.expected)};
    EXPECT_EQ(outcome.signals_, expected);
    // Once finished is emitted, the check no longer reports itself as running.
    EXPECT_FALSE(check.isRunning());
}

// Running 2.3.4 throughout.
INSTANTIATE_TEST_SUITE_P(
    Versions, UpdateCheckTable,
    ::testing::Values(
        CheckCase{"NewerBuildAtStartUp",
                  {200, versionFile("major_version=2\r\nminor_version=3\r\nbuild=5\r\n")},
                  false,
                  "new 2.3.5"},
        CheckCase{"NewerMajorAtStartUp",
                  {200, versionFile("major_version=3\nminor_version=0\nbuild=0\n")},
                  false,
                  "new 3.0.0"},
        CheckCase{"NewerMinorUserStarted",
                  {200, versionFile("major_version=2\nminor_version=4\nbuild=0\n")},
                  true,
                  "new 2.4.0"},
        CheckCase{"SameAtStartUp",
                  {200, versionFile("major_version=2\nminor_version=3\nbuild=4\n")},
                  false,
                  ""},
        CheckCase{"SameUserStarted",
                  {200, versionFile("major_version=2\nminor_version=3\nbuild=4\n")},
                  true,
                  "latest 2.3.4"},
        CheckCase{"OlderAtStartUp",
                  {200, versionFile("major_version=2\nminor_version=2\nbuild=9\n")},
                  false,
                  ""},
        CheckCase{"OlderUserStarted",
                  {200, versionFile("major_version=2\nminor_version=2\nbuild=9\n")},
                  true,
                  "latest 2.2.9"},
        // Larger build, smaller minor: the minor decides.
        CheckCase{"OlderMinorLargerBuild",
                  {200, versionFile("major_version=2\nminor_version=2\nbuild=99\n")},
                  true,
                  "latest 2.2.99"},
        CheckCase{
            "MissingKeysReadAsZero", {200, versionFile("major_version=3\n")}, false, "new 3.0.0"},
        CheckCase{"NoKeysIsZeroZeroZero", {200, "[gerneral]\n"}, true, "latest 0.0.0"},
        CheckCase{"QuotedValues",
                  {200, versionFile("major_version=\"2\"\nminor_version=\"3\"\nbuild=\"5\"\n")},
                  false,
                  "new 2.3.5"},
        CheckCase{"NotFoundAtStartUp", {404, "not here"}, false, ""},
        CheckCase{"NotFoundUserStarted", {404, "not here"}, true, "failed"},
        CheckCase{
            "ServerErrorUserStarted", {500, versionFile("major_version=9\n")}, true, "failed"},
        // A captive portal's page must not read as 0.0.0 ("you are up to date").
        CheckCase{"GarbageAtStartUp", {200, "<html><body>Please log in</body></html>"}, false, ""},
        CheckCase{
            "GarbageUserStarted", {200, "<html><body>Please log in</body></html>"}, true, "failed"},
        CheckCase{"WrongSectionUserStarted", {200, "[General]\nmajor_version=9\n"}, true, "failed"},
        CheckCase{"OversizedUserStarted",
                  {200, versionFile("major_version=9\n") + QByteArray(200 * 1024, ';')},
                  true,
                  "failed"},
        CheckCase{"NoAnswerUserStarted", {0, {}}, true, "failed"},
        CheckCase{"NoAnswerAtStartUp", {0, {}}, false, ""}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(UpdateCheck, RefusedConnectionFailsOnlyWhenTheUserAsked)
{
    QString url;
    {
        // The server is destroyed at the end of this block, so its port is closed and the
        // connection is refused.
        LocalHttpServer closed; // listens, then goes away: nothing answers on its port
        url = closed.url();
    }
    QTemporaryDir dir;
    UpdateCheck check(url, dir.filePath(QStringLiteral("v.ini")), kRunning);
    // A failure in a start-up check emits nothing.
    EXPECT_EQ(runCheck(check, false).signals_, QStringList());
    // The same object runs again; user-started, the same refusal now emits "failed".
    EXPECT_EQ(runCheck(check, true).signals_, QStringList{QStringLiteral("failed")});
}

TEST(UpdateCheck, OnlyWebAddressesAreFetched)
{
    QTemporaryDir dir;
    // A real file with a newer version exists locally, so fetching the file URL would have given
    // "new".
    const QString local = dir.filePath(QStringLiteral("secret.ini"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(versionFile("major_version=9\n"));
    file.close();

    // A file URL, an ftp URL and an empty string: each must fail when the user asks and must not
    // produce the copy.
    for (const QString& url : {QUrl::fromLocalFile(local).toString(),
                               QStringLiteral("ftp://127.0.0.1/ikm_version.ini"), QString()}) {
        UpdateCheck check(url, dir.filePath(QStringLiteral("copy.ini")), kRunning);
        const Outcome outcome = runCheck(check, true);
        EXPECT_EQ(outcome.signals_, QStringList{QStringLiteral("failed")}) << qPrintable(url);
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("copy.ini"))));
    }
}

// A newer version at start-up is reported, the request is checked, and the saved copy must equal
// the served body byte for byte.
TEST(UpdateCheck, AsksTheServerAndKeepsTheLocalCopy)
{
    LocalHttpServer server;
    const QByteArray body = versionFile("major_version=2\nminor_version=3\nbuild=5\n");
    server.queue({200, body});
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("Inkmark/ikm_version2.ini"));
    UpdateCheck check(server.url(), copy, kRunning);

    // A start-up check still emits "new" when a newer version exists.
    EXPECT_EQ(runCheck(check, false).signals_, QStringList{QStringLiteral("new 2.3.5")});

    EXPECT_TRUE(server.lastRequest().startsWith("GET /ikm_version.ini "));
    // Lowered first, because HTTP header names are case-insensitive.
    EXPECT_TRUE(server.lastRequest().toLower().contains("cache-control: no-cache"));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Opening succeeds only if the check created the missing Inkmark folder and wrote the copy.
    EXPECT_EQ(file.readAll(), body);
}

TEST(UpdateCheck, StartingAgainAbandonsTheRunningCheck)
{
    LocalHttpServer server;
    // Because the last queued response repeats, every request after the first gets the
    // same-version file.
    server.queue({0, {}}); // the first request is never answered
    server.queue({200, versionFile("major_version=2\nminor_version=3\nbuild=4\n")});
    QTemporaryDir dir;
    UpdateCheck check(server.url(), dir.filePath(QStringLiteral("v.ini")), kRunning);
    // The abandoned first request would time out after 3 s; the wait below runs past that.
    check.setTimeoutMs(3000);
    int failures = 0;
    // Counts checkFailed from either run, including the abandoned one.
    QObject::connect(&check, &UpdateCheck::checkFailed, [&failures] { ++failures; });

    // Started without runCheck, so no event loop is waiting on this first run.
    check.start(true);
    QEventLoop loop;
    // The 100 ms wait makes sure the first request uses up the silent response, so the second run
    // gets the 200.
    QTimer::singleShot(100, &loop, &QEventLoop::quit); // let the first request reach the server
    loop.exec();

    // The second start replaces the first one, and as a user-started same-version check it reports
    // "latest 2.3.4".
    EXPECT_EQ(runCheck(check, true).signals_, QStringList{QStringLiteral("latest 2.3.4")});
    // The abandoned check never reports, not even when its time is up.
    QTimer::singleShot(3500, &loop, &QEventLoop::quit);
    // Waits 3.5 s, past the first request's 3 s timeout.
    loop.exec();
    EXPECT_EQ(failures, 0);
}

TEST(UpdateCheck, VersionsCompareMajorThenMinorThenBuild)
{
    // isNewerVersion(candidate, running) compares major, then minor, then build, and the first
    // difference decides.
    EXPECT_TRUE(isNewerVersion({2, 3, 5}, {2, 3, 4}));
    EXPECT_TRUE(isNewerVersion({3, 0, 0}, {2, 9, 9}));
    EXPECT_TRUE(isNewerVersion({2, 4, 0}, {2, 3, 9}));
    EXPECT_FALSE(isNewerVersion({2, 3, 4}, {2, 3, 4}));
    // Majors are equal and minor 2 is less than 3, so the result is false and build 99 never
    // matters.
    EXPECT_FALSE(isNewerVersion({2, 2, 99}, {2, 3, 0}));
    EXPECT_FALSE(isNewerVersion({1, 99, 99}, {2, 0, 0}));
    EXPECT_FALSE(isNewerVersion({0, 0, 0}, {0, 1, 0}));
}

TEST(UpdateCheck, ProductVersionComesFromTheBuild)
{
    const ProductVersion v = GetProductVersion();
    // IKM_VERSION is a build-time string literal, split on dots.
    const QStringList parts = QStringLiteral(IKM_VERSION).split(u'.');
    ASSERT_GE(parts.size(), 2);
    EXPECT_EQ(v.major, parts[0].toInt());
    EXPECT_EQ(v.minor, parts[1].toInt());
    // value(2) gives an empty string when there are only two parts, and toInt turns that into 0,
    // matching the "4.7" case below.
    EXPECT_EQ(v.build, parts.value(2).toInt());
    const ProductVersion partial = parseProductVersion(QStringLiteral("4.7"));
    EXPECT_EQ(partial.major, 4);
    EXPECT_EQ(partial.minor, 7);
    EXPECT_EQ(partial.build, 0);
}

TEST(UpdateCheck, EnvironmentOverridesTheBuiltInAddress)
{
    // qgetenv returns a null array when the variable is unset, which lets the restore tell "unset"
    // apart from "set to empty".
    const QByteArray saved = qgetenv("INKMARK_UPDATE_URL");
    const QString builtIn = QStringLiteral("https://example.invalid/ikm_version.ini");
    qunsetenv("INKMARK_UPDATE_URL");
    // With the variable unset, the argument is returned unchanged, even when it is empty.
    EXPECT_EQ(versionFileUrl(builtIn), builtIn);
    EXPECT_EQ(versionFileUrl(QString()), QString());
    qputenv("INKMARK_UPDATE_URL", "http://127.0.0.1:8080/ikm_version.ini");
    // When the variable is set, it wins over the built-in address and also fills in an empty one.
    EXPECT_EQ(versionFileUrl(builtIn), QStringLiteral("http://127.0.0.1:8080/ikm_version.ini"));
    EXPECT_EQ(versionFileUrl(QString()), QStringLiteral("http://127.0.0.1:8080/ikm_version.ini"));
    // Restores the environment as it was found, so later tests are unaffected.
    if (saved.isNull()) {
        qunsetenv("INKMARK_UPDATE_URL");
    } else {
        qputenv("INKMARK_UPDATE_URL", saved);
    }
}
