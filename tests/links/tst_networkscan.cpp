#include "ConsoleCapture.h"
#include "links/NetworkScan.h"
#include "platform/fake/FakeNetworkInterfaces.h"
#include "platform/fake/FakePlatform.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Every connection of these tests goes to loopback addresses (127.0.0.0/8 all reach this
// machine); the computer's own interfaces are replaced by made-up ones.
namespace {

// A listener on one loopback address that counts the connections it is offered.
struct Listener
{
    QTcpServer server;
    int connections = 0;

    Listener(const QString &address, quint16 port = 0)
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                socket->deleteLater();
            }
        });
        server.listen(QHostAddress(address), port);
    }
    bool ok() const { return server.isListening(); }
    int port() const { return server.serverPort(); }
};

// A port that is free on every address used below, so refused attempts stay refused.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(u"127.0.0.2"_s));
    return probe.serverPort();
}

QStringList loopbackHosts(int first, int last)
{
    QStringList hosts;
    for (int i = first; i <= last; ++i)
        hosts.append(u"127.0.0.%1"_s.arg(i));
    return hosts;
}

QStringList targetsOf(const QSignalSpy &spy)
{
    QStringList targets;
    for (const QList<QVariant> &call : spy)
        targets.append(call.at(0).toString());
    return targets;
}

} // namespace

class TestNetworkScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localSubnets_data();
    void localSubnets();
    void portSet_data();
    void portSet();
    void hostsOfSubnets();
    void scanWithoutNetworkEndsEmpty();
    void findsAcceptingHostsWithinTheLimit();
    void oneAtATimeFollowsCandidateOrder();
    void cancelStopsNewAttemptsAndReports();
    void silentHostTimesOut();
};

void TestNetworkScan::localSubnets_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one LAN among loopback and IPv6")
        << QStringList{u"127.0.0.1"_s, u"::1"_s, u"192.168.1.20"_s, u"fe80::a00:27ff:fe4e:66a1%eth0"_s} << QString()
        << QStringList{u"192.168.1."_s};
    QTest::newRow("only loopback and link-local")
        << QStringList{u"127.0.0.1"_s, u"169.254.10.3"_s, u"::1"_s} << QString() << QStringList{};
    QTest::newRow("two interfaces on one network count once")
        << QStringList{u"192.168.1.20"_s, u"10.0.0.5"_s, u"192.168.1.21"_s} << QString()
        << QStringList{u"192.168.1."_s, u"10.0.0."_s};
    QTest::newRow("a fifth network is left out")
        << QStringList{u"10.0.1.1"_s, u"10.0.2.1"_s, u"10.0.3.1"_s, u"10.0.4.1"_s, u"10.0.5.1"_s} << QString()
        << QStringList{u"10.0.1."_s, u"10.0.2."_s, u"10.0.3."_s, u"10.0.4."_s};
    QTest::newRow("listing fails part way")
        << QStringList{u"172.16.4.9"_s} << u"Operation not permitted"_s << QStringList{u"172.16.4."_s};
}

void TestNetworkScan::localSubnets()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, error);
    QFETCH(QStringList, expected);
    FakeNetworkInterfaces interfaces;
    interfaces.listing.addresses = addresses;
    if (!error.isEmpty())
        interfaces.listing.error = error;
    ScopedSeam<NetworkInterfaces> seam(&interfaces);

    ConsoleCapture console;
    QCOMPARE(NetworkScan::localSubnets(), expected);
    if (error.isEmpty())
        QVERIFY(console.lines.isEmpty());
    else
        QCOMPARE(console.lines, QStringList{u"[TCP] Could not list interfaces: "_s + error});
}

void TestNetworkScan::portSet_data()
{
    QTest::addColumn<int>("callerPort");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("module port") << 4999 << QList<int>{4999, 9100};
    QTest::newRow("printer port first") << 9100 << QList<int>{9100, 4999};
    QTest::newRow("own port first") << 5000 << QList<int>{5000, 4999, 9100};
    QTest::newRow("port 0 cannot be tried") << 0 << QList<int>{4999, 9100};
    QTest::newRow("above 65535 cannot be tried") << 70000 << QList<int>{4999, 9100};
}

void TestNetworkScan::portSet()
{
    QFETCH(int, callerPort);
    QFETCH(QList<int>, expected);
    QCOMPARE(NetworkScan::portSet(callerPort), expected);
}

void TestNetworkScan::hostsOfSubnets()
{
    const QStringList hosts = NetworkScan::hostsOf({u"10.0.0."_s, u"10.0.1."_s});
    QCOMPARE(hosts.size(), 508);
    QCOMPARE(hosts.first(), u"10.0.0.1"_s);
    QCOMPARE(hosts.at(253), u"10.0.0.254"_s);
    QCOMPARE(hosts.at(254), u"10.0.1.1"_s);
    QCOMPARE(hosts.last(), u"10.0.1.254"_s);
}

void TestNetworkScan::scanWithoutNetworkEndsEmpty()
{
    FakeNetworkInterfaces interfaces;
    interfaces.listing.addresses = {u"127.0.0.1"_s, u"169.254.1.1"_s, u"::1"_s};
    ScopedSeam<NetworkInterfaces> seam(&interfaces);

    std::unique_ptr<NetworkScan> scan(NetworkScan::scan(NetworkScan::portSet(4999)));
    QSignalSpy found(scan.get(), &NetworkScan::found);
    QSignalSpy finished(scan.get(), &NetworkScan::finished);
    QCOMPARE(scan->candidateCount(), 0);
    QCOMPARE(finished.count(), 0); // nothing happens before start
    scan->start();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(found.count(), 0);
    QCOMPARE(scan->attemptsStarted(), 0);
}

void TestNetworkScan::findsAcceptingHostsWithinTheLimit()
{
    const int portA = freePort();
    const int portB = freePort();
    Listener first(u"127.0.0.3"_s, quint16(portA));
    Listener second(u"127.0.0.17"_s, quint16(portB));
    QVERIFY(first.ok() && second.ok());

    std::unique_ptr<NetworkScan> scan(
        NetworkScan::scanHosts(loopbackHosts(2, 40), {portA, portB}, NetworkScan::Timings{5, 2s}));
    QSignalSpy found(scan.get(), &NetworkScan::found);
    QSignalSpy finished(scan.get(), &NetworkScan::finished);
    scan->start();
    QVERIFY(finished.wait(20'000));

    QStringList targets = targetsOf(found);
    targets.sort();
    QCOMPARE(targets, (QStringList{u"tcp:127.0.0.17:%1"_s.arg(portB), u"tcp:127.0.0.3:%1"_s.arg(portA)}));
    QCOMPARE(scan->attemptsStarted(), 39 * 2);
    QCOMPARE(scan->mostInFlight(), 5);
    QCOMPARE(scan->inFlight(), 0);
    QCOMPARE(finished.count(), 1);
    QTRY_COMPARE(first.connections, 1);
    QTRY_COMPARE(second.connections, 1);
}

void TestNetworkScan::oneAtATimeFollowsCandidateOrder()
{
    const int portA = freePort();
    const int portB = freePort();
    std::vector<std::unique_ptr<Listener>> listeners;
    for (const QString &host : {u"127.0.0.5"_s, u"127.0.0.6"_s}) {
        for (int port : {portA, portB}) {
            listeners.push_back(std::make_unique<Listener>(host, quint16(port)));
            QVERIFY(listeners.back()->ok());
        }
    }

    std::unique_ptr<NetworkScan> scan(
        NetworkScan::scanHosts({u"127.0.0.5"_s, u"127.0.0.6"_s}, {portB, portA}, NetworkScan::Timings{1, 2s}));
    QSignalSpy found(scan.get(), &NetworkScan::found);
    QSignalSpy finished(scan.get(), &NetworkScan::finished);
    scan->start();
    QVERIFY(finished.wait(10'000));
    QCOMPARE(targetsOf(found), (QStringList{u"tcp:127.0.0.5:%1"_s.arg(portB), u"tcp:127.0.0.5:%1"_s.arg(portA),
                                            u"tcp:127.0.0.6:%1"_s.arg(portB), u"tcp:127.0.0.6:%1"_s.arg(portA)}));
    QCOMPARE(scan->mostInFlight(), 1);
}

void TestNetworkScan::cancelStopsNewAttemptsAndReports()
{
    const int port = freePort();
    Listener first(u"127.0.0.2"_s, quint16(port));
    Listener second(u"127.0.0.3"_s, quint16(port));
    QVERIFY(first.ok() && second.ok());

    std::unique_ptr<NetworkScan> scan(
        NetworkScan::scanHosts(loopbackHosts(2, 200), {port}, NetworkScan::Timings{2, 2s}));
    QSignalSpy finished(scan.get(), &NetworkScan::finished);
    QStringList targets;
    int startedAtCancel = -1;
    connect(scan.get(), &NetworkScan::found, this, [&](const QString &target) {
        targets.append(target);
        startedAtCancel = scan->attemptsStarted();
        scan->cancel();
    });
    scan->start();
    QTRY_VERIFY(scan->isCancelled());
    QTRY_COMPARE(scan->inFlight(), 0);
    // Both listeners were tried at once; the second accepted after the cancel and is not reported.
    QTRY_COMPARE(second.connections + first.connections, 2);
    QCOMPARE(targets.size(), 1);
    QCOMPARE(scan->attemptsStarted(), startedAtCancel);
    QCOMPARE(startedAtCancel, 2);
    QCOMPARE(finished.count(), 0);
}

void TestNetworkScan::silentHostTimesOut()
{
    // A listener whose backlog is full takes the first connection and leaves later ones
    // unanswered, like a host that drops what it does not serve.
    QTcpServer server;
    server.setListenBacklogSize(0);
    QVERIFY(server.listen(QHostAddress(u"127.0.0.9"_s)));
    server.pauseAccepting(); // the queue stays full
    QTcpSocket filler;
    filler.connectToHost(u"127.0.0.9"_s, server.serverPort());
    QVERIFY(filler.waitForConnected(2000));

    std::unique_ptr<NetworkScan> scan(
        NetworkScan::scanHosts({u"127.0.0.9"_s}, {server.serverPort()}, NetworkScan::Timings{48, 300ms}));
    QSignalSpy found(scan.get(), &NetworkScan::found);
    QSignalSpy finished(scan.get(), &NetworkScan::finished);
    QElapsedTimer clock;
    clock.start();
    scan->start();
    QVERIFY(finished.wait(5000));
    QVERIFY(clock.elapsed() >= 250); // a coarse timer may fire a little early
    QCOMPARE(found.count(), 0);
}

QTEST_GUILESS_MAIN(TestNetworkScan)
#include "tst_networkscan.moc"
