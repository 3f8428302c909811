#include "ConsoleCapture.h"
#include "ServiceEmulator.h"
#include "TempEnvironment.h"
#include "TestCertificates.h"
#include "TestTimings.h"

#include "cli/ControlClient.h"
#include "cli/ControlServer.h"
#include "server/SocketService.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A client of the command socket that does what the command line never does, through the plain
// socket calls (so it can shut its writing side alone).
class RawClient
{
public:
    explicit RawClient(const QString &path)
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        if (fd < 0 || name.size() >= qsizetype(sizeof(address.sun_path)))
            return;
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected = false;

    bool send(const QByteArray &bytes) { return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size(); }
    void shutWriting() { ::shutdown(fd, SHUT_WR); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // The bridge has ended the connection (nothing left to read, or it was reset).
    bool endedByBridge() const
    {
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int fd = -1;
};

QCoro::Task<CommandResult> answerAfter(std::chrono::milliseconds delay, QString serial)
{
    co_await QCoro::sleepFor(delay);
    co_return CommandResult{{u"status"_s, u"OK"_s}, {u"serial"_s, serial}};
}

} // namespace

// The command socket's framing: one JSON line in, one JSON line out, whatever the client sends.
class TestControlServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data();
    void answers();
    void testBridgeHasItsOwnSocket();
    void clientsThatDoNotFinishAreDropped_data();
    void clientsThatDoNotFinishAreDropped();
};

void TestControlServer::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QJsonObject>("answer");

    QTest::newRow("a request") << QByteArray("{\"command\":\"echo\",\"text\":\"hi\"}\n")
                               << QJsonObject{{u"ok"_s, true}, {u"text"_s, u"hi"_s}};
    QTest::newRow("a handler that throws") << QByteArray("{\"command\":\"throw\"}\n")
                                           << QJsonObject{{u"ok"_s, false}, {u"error"_s, u"store gone"_s}};
    QTest::newRow("not JSON") << QByteArray("status please\n")
                              << QJsonObject{{u"ok"_s, false}, {u"error"_s, u"The request is not a JSON object."_s}};
    QTest::newRow("a JSON array") << QByteArray("[1,2]\n")
                                  << QJsonObject{{u"ok"_s, false}, {u"error"_s, u"The request is not a JSON object."_s}};
    QTest::newRow("too long") << QByteArray(ControlServer::maxRequestBytes + 10, 'x')
                              << QJsonObject{{u"ok"_s, false}, {u"error"_s, u"The request was not complete."_s}};
}

void TestControlServer::answers()
{
    QFETCH(QByteArray, request);
    TempEnvironment environment;
    ControlServer server;
    server.onRequest = [](QJsonObject message) -> QCoro::Task<QJsonObject> {
        if (message.value(u"command"_s).toString() == u"throw")
            throw std::runtime_error("store gone");
        co_return QJsonObject{{u"ok"_s, true}, {u"text"_s, message.value(u"text"_s)}};
    };
    QString error;
    QVERIFY2(server.listen(false, &error), qPrintable(error));

    QLocalSocket client;
    client.connectToServer(ControlServer::socketPath(false));
    QVERIFY(client.waitForConnected(5000));
    client.write(request);
    QByteArray reply;
    QTRY_VERIFY_WITH_TIMEOUT((reply += client.readAll()).contains('\n'), 15000);
    QTEST(QJsonDocument::fromJson(reply.trimmed()).object(), "answer");
    QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
}

void TestControlServer::testBridgeHasItsOwnSocket()
{
    TempEnvironment environment;
    ControlServer normal;
    ControlServer test;
    normal.onRequest = [](QJsonObject) -> QCoro::Task<QJsonObject> { co_return QJsonObject{{u"bridge"_s, u"normal"_s}}; };
    test.onRequest = [](QJsonObject) -> QCoro::Task<QJsonObject> { co_return QJsonObject{{u"bridge"_s, u"test"_s}}; };
    QString error;
    QVERIFY(normal.listen(false, &error));
    QVERIFY(test.listen(true, &error));
    QVERIFY(ControlServer::socketPath(false) != ControlServer::socketPath(true));

    // The client blocks, so the server's side runs in this test's loop only between the calls:
    // connect and answer through a raw socket instead.
    for (const bool testMode : {false, true}) {
        QLocalSocket client;
        client.connectToServer(ControlServer::socketPath(testMode));
        QVERIFY(client.waitForConnected(5000));
        client.write("{}\n");
        QByteArray reply;
        QTRY_VERIFY_WITH_TIMEOUT((reply += client.readAll()).contains('\n'), 15000);
        QCOMPARE(QJsonDocument::fromJson(reply).object().value(u"bridge"_s).toString(),
                 testMode ? u"test"_s : u"normal"_s);
    }

    // Nothing listens after close: a client is told so at once.
    normal.close();
    const ControlClient::Result result = ControlClient::ask(ControlServer::socketPath(false), QJsonObject());
    QVERIFY(!result.reached);
}

void TestControlServer::clientsThatDoNotFinishAreDropped_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("then"); // close, shut (the writing side), stay or trickle

    QTest::newRow("closes without sending") << QByteArray() << u"close"_s;
    QTest::newRow("part of a request, then closes") << QByteArray("{\"command\":\"sta") << u"close"_s;
    QTest::newRow("a request without its newline, writing side shut")
        << QByteArray("{\"command\":\"status\"}") << u"shut"_s;
    QTest::newRow("connects and says nothing") << QByteArray() << u"stay"_s;
    QTest::newRow("a byte now and then") << QByteArray("{") << u"trickle"_s;
}

void TestControlServer::clientsThatDoNotFinishAreDropped()
{
    // A client that leaves early, or never finishes its line, must neither stop the bridge's
    // thread nor hold its connection: an Ask in work meanwhile is answered, and the next command
    // is served.
    QFETCH(QByteArray, sent);
    QFETCH(QString, then);
    TempEnvironment environment;
    QTemporaryDir certificateDir;
    QString failure;
    const std::optional<TestCertificates> certificates = TestCertificates::create(certificateDir.path(), &failure);
    QVERIFY2(certificates, qPrintable(failure));
    qputenv("QUILLMARSH_CA_FILE", certificates->caFile.toLocal8Bit());
    const auto unsetCa = qScopeGuard([] { qunsetenv("QUILLMARSH_CA_FILE"); });

    ServiceEmulator service(certificates->serverConfiguration());
    QVERIFY2(service.listen(), qPrintable(service.errorString()));
    SocketService link(service.domain(), u"anna"_s, u"pw"_s, testSocketTimings());
    link.onAsk = [](const QString &serial, const Ask &) { return answerAfter(400ms, serial); };
    link.init();
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), 10000);

    constexpr auto limit = 300ms;
    ControlServer server(nullptr, limit);
    int served = 0;
    server.onRequest = [&served](QJsonObject) -> QCoro::Task<QJsonObject> {
        ++served;
        co_return QJsonObject{{u"ok"_s, true}};
    };
    QVERIFY2(server.listen(false, &failure), qPrintable(failure));

    const QString askId = service.sendAsk({{u"serial"_s, u"dev-1"_s}, {u"cmd"_s, 74}});
    RawClient client(ControlServer::socketPath(false));
    QVERIFY(client.connected);
    if (!sent.isEmpty())
        QVERIFY(client.send(sent));
    QTimer trickle;
    if (then == u"close")
        client.close();
    else if (then == u"shut")
        client.shutWriting();
    else if (then == u"trickle") {
        connect(&trickle, &QTimer::timeout, &trickle, [&client] { client.send("\"c"); });
        trickle.start(limit / 4);
    }
    QElapsedTimer clock;
    clock.start();

    // The Ask is answered while the client does its worst.
    QTRY_VERIFY_WITH_TIMEOUT(!service.framesOf(u"ack"_s).isEmpty(), 10000);
    QCOMPARE(service.framesOf(u"ack"_s).first().id(), askId);
    if (then != u"close") {
        // The bridge ends the connection itself, by the request limit at the latest.
        QTRY_VERIFY_WITH_TIMEOUT(client.endedByBridge(), 5000);
        if (then != u"shut")
            QVERIFY2(clock.elapsed() >= limit.count() - 50, qPrintable(QString::number(clock.elapsed())));
    }
    trickle.stop();
    QCOMPARE(served, 0);

    // The next command is served as usual.
    QLocalSocket next;
    next.connectToServer(ControlServer::socketPath(false));
    QVERIFY(next.waitForConnected(5000));
    next.write("{}\n");
    QByteArray reply;
    QTRY_VERIFY_WITH_TIMEOUT((reply += next.readAll()).contains('\n'), 10000);
    QCOMPARE(QJsonDocument::fromJson(reply).object().value(u"ok"_s).toBool(), true);
    QCOMPARE(served, 1);
    link.dispose();
}

QTEST_GUILESS_MAIN(TestControlServer)
#include "tst_controlserver.moc"
