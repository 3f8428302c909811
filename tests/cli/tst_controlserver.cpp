#include "TempEnvironment.h"

#include "cli/ControlClient.h"
#include "cli/ControlServer.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QtTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

// The command socket's framing: one JSON line in, one JSON line out, whatever the client sends.
class TestControlServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data();
    void answers();
    void testBridgeHasItsOwnSocket();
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

QTEST_GUILESS_MAIN(TestControlServer)
#include "tst_controlserver.moc"
