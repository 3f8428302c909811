#include "account/ServiceOrder.h"
#include "common/Observable.h"
#include "links/LinkProvider.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A link provider that writes every call it gets into a shared journal, as
// "{name}.{call}({argument})".
class RecordingProvider : public LinkProvider
{
public:
    RecordingProvider(QString name, QStringList &journal, bool onlyAtLogin = false)
        : name(std::move(name)), journal(journal), onlyAtLogin(onlyAtLogin)
    {
    }

    QString announcementName() const override { return QString(); }
    bool startsAtLogin() const override { return onlyAtLogin; }
    bool watches(const DeviceRecord &) const override { return true; }
    void init(const QList<DeviceRecord> &devices) override
    {
        journal.append(u"%1.init(%2)"_s.arg(name).arg(devices.size()));
    }
    void disconnectDevice(const QString &serial) override { journal.append(u"%1.disconnectDevice(%2)"_s.arg(name, serial)); }
    void disposeAll() override { journal.append(name + u".disposeAll()"_s); }
    const ObservableBase &statusChanges() const override { return status; }

private:
    QString name;
    QStringList &journal;
    bool onlyAtLogin;
    Observable<int> status;
};

} // namespace

class TestServiceOrder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sequences_data();
    void sequences();
};

void TestServiceOrder::sequences_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QStringList>("calls");

    // The mobile Bluetooth and USB managers follow the ordered services everywhere: their init
    // records the devices a later Bluetooth link is matched against.
    QTest::newRow("login") << u"login"_s
                           << QStringList{u"serialPorts.init(2)"_s,     u"presence.init(2)"_s,
                                          u"edi.init(2)"_s,             u"tcpLinks.init(2)"_s,
                                          u"mobileBluetooth.init(2)"_s, u"usbLinks.init(2)"_s};
    QTest::newRow("reload leaves the serial lines alone")
        << u"reload"_s
        << QStringList{u"presence.init(2)"_s, u"edi.init(2)"_s, u"tcpLinks.init(2)"_s, u"mobileBluetooth.init(2)"_s,
                       u"usbLinks.init(2)"_s};
    QTest::newRow("delete: transports before targets")
        << u"delete"_s
        << QStringList{u"serialPorts.disconnectDevice(D1)"_s, u"tcpLinks.disconnectDevice(D1)"_s,
                       u"presence.disconnectDevice(D1)"_s,    u"edi.removeDevice(D1)"_s,
                       u"mobileBluetooth.disconnectDevice(D1)"_s, u"usbLinks.disconnectDevice(D1)"_s};
    QTest::newRow("dispose: the EDI watcher and popup before the mobile and TCP links")
        << u"dispose"_s
        << QStringList{u"serialPorts.disposeAll()"_s,     u"presence.disposeAll()"_s,
                       u"edi.disposeAll()"_s,             u"popup.dispose()"_s,
                       u"mobileBluetooth.disposeAll()"_s, u"usbLinks.disposeAll()"_s,
                       u"tcpLinks.disposeAll()"_s};
}

void TestServiceOrder::sequences()
{
    QFETCH(QString, sequence);
    QFETCH(QStringList, calls);

    QStringList journal;
    RecordingProvider serialPorts(u"serialPorts"_s, journal, true);
    RecordingProvider presence(u"presence"_s, journal);
    RecordingProvider tcpLinks(u"tcpLinks"_s, journal);
    RecordingProvider mobileBluetooth(u"mobileBluetooth"_s, journal);
    RecordingProvider usbLinks(u"usbLinks"_s, journal);
    ServiceOrder::EdiSteps edi;
    edi.init = [&](const QList<DeviceRecord> &devices) { journal.append(u"edi.init(%1)"_s.arg(devices.size())); };
    edi.removeDevice = [&](const QString &serial) { journal.append(u"edi.removeDevice(%1)"_s.arg(serial)); };
    edi.disposeAll = [&] { journal.append(u"edi.disposeAll()"_s); };
    edi.disposePopup = [&] { journal.append(u"popup.dispose()"_s); };
    ServiceOrder order({&serialPorts, &presence, &tcpLinks, &mobileBluetooth, &usbLinks}, edi);

    const QList<DeviceRecord> devices = {{{u"serial_id"_s, u"D1"_s}}, {{u"serial_id"_s, u"D2"_s}}};
    if (sequence == u"login")
        order.startAtLogin(devices);
    else if (sequence == u"reload")
        order.reload(devices);
    else if (sequence == u"delete")
        order.removeDevice(u"D1"_s);
    else
        order.disposeAll();
    QCOMPARE(journal, calls);
}

QTEST_GUILESS_MAIN(TestServiceOrder)
#include "tst_serviceorder.moc"
