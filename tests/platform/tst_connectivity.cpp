#include "platform/NetworkInformationConnectivity.h"

#include <QNetworkInformation>
#include <QtTest>

// The OS's view of the network through QNetworkInformation.
class TestConnectivity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void presenceOfKinds_data();
    void presenceOfKinds();
    void nativeReportsWhatTheSystemKnows();
};

using Kind = Connectivity::Kind;
Q_DECLARE_METATYPE(QList<Connectivity::Kind>)

void TestConnectivity::presenceOfKinds_data()
{
    QTest::addColumn<QList<Kind>>("kinds");
    QTest::addColumn<bool>("online");
    QTest::newRow("nothing reported") << QList<Kind>{} << false;
    QTest::newRow("none") << QList<Kind>{Kind::None} << false;
    QTest::newRow("cannot tell") << QList<Kind>{Kind::Unknown} << true;
    QTest::newRow("wifi") << QList<Kind>{Kind::WiFi} << true;
    QTest::newRow("none and ethernet") << QList<Kind>{Kind::None, Kind::Ethernet} << true;
}

void TestConnectivity::presenceOfKinds()
{
    QFETCH(QList<Kind>, kinds);
    QFETCH(bool, online);
    QCOMPARE(Connectivity::isOnline(kinds), online);
}

void TestConnectivity::nativeReportsWhatTheSystemKnows()
{
    NetworkInformationConnectivity native;
    const QList<Kind> kinds = native.current();
    QVERIFY(!kinds.isEmpty());
    if (!native.hasBackend()) {
        // Without a backend the bridge must not consider itself offline.
        QCOMPARE(kinds, QList<Kind>{Kind::Unknown});
        return;
    }
    const auto reachability = QNetworkInformation::instance()->reachability();
    QCOMPARE(kinds == QList<Kind>{Kind::None}, reachability == QNetworkInformation::Reachability::Disconnected);
}

QTEST_GUILESS_MAIN(TestConnectivity)
#include "tst_connectivity.moc"
