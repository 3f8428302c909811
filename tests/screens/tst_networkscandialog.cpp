#include "links/NetworkScan.h"
#include "screens/NetworkScanDialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The dialog's scan runs over loopback addresses only: the networks it shows are made up, and the
// hosts it tries are 127.0.0.x, on the dialog's own port only.
namespace {

struct LoopbackSource
{
    QStringList shownSubnets;
    QStringList hosts;
    QList<QPointer<NetworkScan>> scans;
    QList<QList<int>> portsAsked;

    NetworkScanDialog::Source source()
    {
        return {[this] { return shownSubnets; },
                [this](const QStringList &subnets, const QList<int> &ports, QObject *parent) {
                    portsAsked.append(ports);
                    NetworkScan *scan = NetworkScan::scanHosts(subnets.isEmpty() ? QStringList() : hosts,
                                                               {ports.first()}, NetworkScan::Timings{1, 2s}, parent);
                    scans.append(scan);
                    return scan;
                }};
    }
};

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(u"127.0.0.2"_s));
    return probe.serverPort();
}

QString textOf(QDialog &dialog, const QString &name)
{
    auto *label = dialog.findChild<QLabel *>(name);
    return label && !label->isHidden() ? label->text() : QString();
}

} // namespace

class TestNetworkScanDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusText_data();
    void statusText();
    void noNetwork();
    void nothingFound();
    void foundTargetIsChosenByClick();
    void closingStopsTheScan();
};

void TestNetworkScanDialog::statusText_data()
{
    QTest::addColumn<bool>("scanning");
    QTest::addColumn<QStringList>("subnets");
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<QString>("expected");
    QTest::newRow("scanning one network") << true << QStringList{u"192.168.1."_s} << QList<int>{4999, 9100}
                                          << u"Scanning 192.168.1.1-254 on ports 4999, 9100…"_s;
    QTest::newRow("finished, two networks, printer port first")
        << false << QStringList{u"192.168.1."_s, u"10.0.0."_s} << NetworkScan::portSet(9100)
        << u"Scanned 192.168.1.1-254, 10.0.0.1-254 on ports 9100, 4999"_s;
    QTest::newRow("no network") << false << QStringList{} << QList<int>{5000, 4999, 9100}
                                << u"Scanned no network found on ports 5000, 4999, 9100"_s;
}

void TestNetworkScanDialog::statusText()
{
    QFETCH(bool, scanning);
    QFETCH(QStringList, subnets);
    QFETCH(QList<int>, ports);
    QFETCH(QString, expected);
    QCOMPARE(NetworkScanDialog::statusText(scanning, subnets, ports), expected);
}

void TestNetworkScanDialog::noNetwork()
{
    LoopbackSource source;
    NetworkScanDialog dialog(4999, source.source());
    dialog.show();
    QTRY_VERIFY(!dialog.isScanning());
    QCOMPARE(textOf(dialog, u"scanStatus"_s), u"Scanned no network found on ports 4999, 9100"_s);
    QCOMPARE(textOf(dialog, u"emptyText"_s),
             u"No usable network interface. Connect to the same network as the printer and try again."_s);
    QVERIFY(dialog.findChild<QPushButton *>(u"scanAgainButton"_s)->isEnabled());
    QVERIFY(dialog.findChild<QLabel *>(u"scanDoneIcon"_s)->isVisible());
}

void TestNetworkScanDialog::nothingFound()
{
    LoopbackSource source;
    source.shownSubnets = {u"192.168.77."_s};
    source.hosts = {u"127.0.0.2"_s, u"127.0.0.3"_s};
    const int port = freePort();
    NetworkScanDialog dialog(port, source.source());
    dialog.show();
    QCOMPARE(textOf(dialog, u"emptyText"_s), u"Nothing yet."_s);
    QVERIFY(!dialog.findChild<QPushButton *>(u"scanAgainButton"_s)->isEnabled());
    QCOMPARE(textOf(dialog, u"scanStatus"_s), u"Scanning 192.168.77.1-254 on ports %1, 4999, 9100…"_s.arg(port));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isScanning(), 10'000);
    QCOMPARE(textOf(dialog, u"scanStatus"_s), u"Scanned 192.168.77.1-254 on ports %1, 4999, 9100"_s.arg(port));
    QCOMPARE(textOf(dialog, u"emptyText"_s),
             u"Nothing accepted a connection on ports %1, 4999, 9100. Check that the printer is powered, on this "
             u"network, and that its LAN interface is enabled."_s.arg(port));
    QCOMPARE(source.portsAsked, (QList<QList<int>>{{port, 4999, 9100}}));
}

void TestNetworkScanDialog::foundTargetIsChosenByClick()
{
    const int port = freePort();
    QTcpServer printer;
    QVERIFY(printer.listen(QHostAddress(u"127.0.0.4"_s), quint16(port)));
    LoopbackSource source;
    source.shownSubnets = {u"192.168.77."_s};
    source.hosts = {u"127.0.0.3"_s, u"127.0.0.4"_s};
    NetworkScanDialog dialog(port, source.source());
    dialog.show();
    auto *list = dialog.findChild<QListWidget *>(u"foundList"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isScanning(), 10'000);
    QCOMPARE(list->count(), 1);
    QWidget *row = list->itemWidget(list->item(0));
    QCOMPARE(row->findChild<QLabel *>(u"endpointTitle"_s)->text(), u"127.0.0.4"_s);
    QCOMPARE(row->findChild<QLabel *>(u"endpointSubtitle"_s)->text(), u"port %1"_s.arg(port));
    QVERIFY(textOf(dialog, u"emptyText"_s).isEmpty());

    // "Scan again" starts over with an empty list.
    dialog.findChild<QPushButton *>(u"scanAgainButton"_s)->click();
    QVERIFY(dialog.isScanning());
    QCOMPARE(list->count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isScanning(), 10'000);
    QCOMPARE(list->count(), 1);
    QCOMPARE(source.scans.size(), 2);

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    Q_EMIT list->itemClicked(list->item(0));
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(dialog.chosen(), (std::optional<NetworkEndpoint>{{u"127.0.0.4"_s, port}}));
}

void TestNetworkScanDialog::closingStopsTheScan()
{
    LoopbackSource source;
    source.shownSubnets = {u"192.168.77."_s};
    for (int i = 2; i < 200; ++i)
        source.hosts.append(u"127.0.0.%1"_s.arg(i));
    NetworkScanDialog dialog(freePort(), source.source());
    dialog.show();
    QCOMPARE(source.scans.size(), 1);
    QPointer<NetworkScan> scan = source.scans.first();
    QVERIFY(scan && scan->isStarted());
    dialog.findChild<QPushButton *>(u"cancelButton"_s)->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.chosen(), std::nullopt);
    QVERIFY(!scan || scan->isCancelled());
    const int started = scan ? scan->attemptsStarted() : 0;
    QVERIFY(started < int(source.hosts.size()));
    QTRY_VERIFY(!scan); // the stream goes with the closed dialog's scan
}

QTEST_MAIN(TestNetworkScanDialog)
#include "tst_networkscandialog.moc"
