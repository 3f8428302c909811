#include "store/DeviceFieldRules.h"
#include "store/DeviceKinds.h"

#include <QDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QString fieldName(DeviceField field)
{
    switch (field) {
    case DeviceField::serialId: return u"serialId"_s;
    case DeviceField::name: return u"name"_s;
    case DeviceField::address: return u"address"_s;
    case DeviceField::tcpPort: return u"tcpPort"_s;
    case DeviceField::port: return u"port"_s;
    case DeviceField::baudRate: return u"baudRate"_s;
    case DeviceField::dataBits: return u"dataBits"_s;
    case DeviceField::parity: return u"parity"_s;
    case DeviceField::stopBits: return u"stopBits"_s;
    case DeviceField::path: return u"path"_s;
    case DeviceField::bak: return u"bak"_s;
    }
    return QString();
}

// An entry of the kind that passes every rule, as the editor's form gives it.
DeviceEntry complete(const QString &kind)
{
    DeviceEntry entry;
    entry.kind = kind;
    entry.name = u"Front till"_s;
    entry.port = u"/dev/ttyUSB0"_s;
    entry.offeredPorts = QStringList{u"/dev/ttyUSB0"_s, u"/dev/ttyS4"_s};
    entry.tcpPort = u"4999"_s;
    entry.baudRate = 115200;
    entry.dataBits = 8;
    entry.parity = u"None"_s;
    entry.stopBits = u"1"_s;
    entry.path = kind == u"local" ? u"office-laser"_s : u"/srv/edi/in"_s;
    entry.bak = u"/srv/edi/bak"_s;
    return entry;
}

// The test's changes to a complete entry, by the entry's member names.
void apply(DeviceEntry &entry, const QVariantMap &changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const QString key = it.key();
        const QVariant value = it.value();
        if (key == u"serialId") entry.serialId = value.toString();
        else if (key == u"name") entry.name = value.toString();
        else if (key == u"network") entry.network = value.toBool();
        else if (key == u"address") entry.address = value.toString();
        else if (key == u"tcpPort") entry.tcpPort = value.toString();
        else if (key == u"manualPort") entry.manualPort = value.toBool();
        else if (key == u"port") entry.port = value.toString();
        else if (key == u"offeredPorts") entry.offeredPorts = value.isNull() ? std::nullopt : std::optional(value.toStringList());
        else if (key == u"baudRate") entry.baudRate = value;
        else if (key == u"dataBits") entry.dataBits = value;
        else if (key == u"parity") entry.parity = value;
        else if (key == u"stopBits") entry.stopBits = value;
        else if (key == u"path") entry.path = value.toString();
        else if (key == u"bak") entry.bak = value.toString();
        else QFAIL(qPrintable(u"no entry member %1"_s.arg(key)));
    }
}

} // namespace

// The device kinds and the rules of their fields: the one place the editor, the command line and
// the control socket take them from.
class TestDeviceModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kinds_data();
    void kinds();
    void fieldRules_data();
    void fieldRules();
    void recordHoldsTheKindsKeys();
    void recordOfANetworkedDevice_data();
    void recordOfANetworkedDevice();
    void recordReadsBackIntoTheSameEntry();
};

void TestDeviceModel::kinds_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("fiscal");
    QTest::addColumn<bool>("target");

    QTest::newRow("serial") << u"serial"_s << u"Fiscal Printer"_s << u"print"_s << true << false;
    QTest::newRow("pos") << u"pos"_s << u"Pay Terminal"_s << u"point_of_sale"_s << true << false;
    QTest::newRow("parallel") << u"parallel"_s << u"Shared Printer"_s << u"local_printshop"_s << false << true;
    QTest::newRow("local") << u"local"_s << u"Local Printer"_s << u"print"_s << false << true;
    QTest::newRow("path") << u"path"_s << u"Local Path"_s << u"folder_open"_s << false << true;
    QTest::newRow("share") << u"share"_s << u"Shared Folder"_s << u"folder_shared"_s << false << true;
    QTest::newRow("edi") << u"edi"_s << u"EDI Folder"_s << u"drive_file_move_outline"_s << false << true;
    // The link managers have always read the type case-blind; every other question does now too.
    QTest::newRow("other letter case") << u"Serial"_s << u"Fiscal Printer"_s << u"print"_s << true << false;
    QTest::newRow("mobile bluetooth") << u"bluetooth"_s << u"bluetooth"_s << u"device_unknown"_s << false << false;
    QTest::newRow("no type") << QString() << QString() << u"device_unknown"_s << false << false;
}

void TestDeviceModel::kinds()
{
    QFETCH(QString, type);
    QFETCH(QString, label);
    QFETCH(QString, icon);
    QFETCH(bool, fiscal);
    QFETCH(bool, target);
    QCOMPARE(DeviceKinds::label(type), label);
    QCOMPARE(DeviceKinds::icon(type), icon);
    QCOMPARE(DeviceKinds::isFiscal(type), fiscal);
    QCOMPARE(DeviceKinds::isTarget(type), target);
    const DeviceRecord record{{u"device_type"_s, type}};
    QCOMPARE(DeviceKinds::isFiscal(record), fiscal);
    QCOMPARE(DeviceKinds::isTarget(record), target);
}

void TestDeviceModel::fieldRules_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantMap>("changes");   // to the complete entry of the kind
    QTest::addColumn<QStringList>("problems"); // "{field}={text}", in field order

    for (const QString &kind : DeviceKinds::keys()) {
        QTest::addRow("%s complete", qPrintable(kind)) << kind << QVariantMap() << QStringList();
        QTest::addRow("%s blank name", qPrintable(kind))
            << kind << QVariantMap{{u"name"_s, u"  "_s}} << QStringList{u"name=Required"_s};
    }

    for (const QString &kind : {u"serial"_s, u"pos"_s}) {
        const QByteArray k = kind.toLatin1();
        const QVariantMap network{{u"network"_s, true}, {u"address"_s, u"192.168.1.50"_s}, {u"tcpPort"_s, u"9100"_s}};
        QTest::addRow("%s network", k.data()) << kind << network << QStringList();
        QTest::addRow("%s network, blank address", k.data())
            << kind << QVariantMap{{u"network"_s, true}, {u"address"_s, u" "_s}}
            << QStringList{u"address=Please enter an address"_s};
        for (const QString &port : {u""_s, u"0"_s, u"65536"_s, u"12a"_s, u"-1"_s, u"9 100"_s})
            QTest::addRow("%s network port \"%s\"", k.data(), qPrintable(port))
                << kind << QVariantMap{{u"network"_s, true}, {u"address"_s, u"h"_s}, {u"tcpPort"_s, port}}
                << QStringList{u"tcpPort=Invalid"_s};
        QTest::addRow("%s network port 65535", k.data())
            << kind << QVariantMap{{u"network"_s, true}, {u"address"_s, u"h"_s}, {u"tcpPort"_s, u" 65535 "_s}}
            << QStringList();
        // A network device has no line: what the line fields hold does not count.
        QTest::addRow("%s network ignores the line", k.data())
            << kind << QVariantMap{{u"network"_s, true}, {u"address"_s, u"h"_s}, {u"port"_s, u""_s}} << QStringList();
        QTest::addRow("%s manual, blank port", k.data())
            << kind << QVariantMap{{u"manualPort"_s, true}, {u"port"_s, u" "_s}}
            << QStringList{u"port=Please enter a port"_s};
        QTest::addRow("%s manual, a line not listed", k.data())
            << kind << QVariantMap{{u"manualPort"_s, true}, {u"port"_s, u"COM9"_s}} << QStringList();
        QTest::addRow("%s chosen line no longer listed", k.data())
            << kind << QVariantMap{{u"port"_s, u"/dev/ttyACM0"_s}} << QStringList{u"port=Please choose a port"_s};
        QTest::addRow("%s nothing chosen", k.data())
            << kind << QVariantMap{{u"port"_s, QString()}} << QStringList{u"port=Please choose a port"_s};
        QTest::addRow("%s a record's line, no list", k.data())
            << kind << QVariantMap{{u"offeredPorts"_s, QVariant()}, {u"port"_s, u"COM3"_s}} << QStringList();
        QTest::addRow("%s a record without a line", k.data())
            << kind << QVariantMap{{u"offeredPorts"_s, QVariant()}, {u"port"_s, u" "_s}}
            << QStringList{u"port=Please choose a port"_s};
        QTest::addRow("%s line settings not offered", k.data())
            << kind
            << QVariantMap{{u"baudRate"_s, 12345}, {u"dataBits"_s, 9}, {u"parity"_s, u"none"_s}, {u"stopBits"_s, u"3"_s}}
            << QStringList{u"baudRate=Required"_s, u"dataBits=Required"_s, u"parity=Required"_s, u"stopBits=Required"_s};
        QTest::addRow("%s line settings not chosen", k.data())
            << kind
            << QVariantMap{{u"baudRate"_s, QVariant()}, {u"dataBits"_s, QVariant()}, {u"parity"_s, QVariant()},
                           {u"stopBits"_s, QVariant()}}
            << QStringList{u"baudRate=Required"_s, u"dataBits=Required"_s, u"parity=Required"_s, u"stopBits=Required"_s};
        QTest::addRow("%s line settings as text", k.data())
            << kind << QVariantMap{{u"baudRate"_s, u"9600"_s}, {u"dataBits"_s, u"7"_s}, {u"stopBits"_s, u"1.5"_s}}
            << QStringList();
        QTest::addRow("%s everything missing", k.data())
            << kind << QVariantMap{{u"name"_s, QString()}, {u"port"_s, QString()}, {u"baudRate"_s, QVariant()}}
            << QStringList{u"name=Required"_s, u"port=Please choose a port"_s, u"baudRate=Required"_s};
    }

    QTest::newRow("parallel blank path") << u"parallel"_s << QVariantMap{{u"path"_s, u" "_s}}
                                         << QStringList{u"path=Required"_s};
    QTest::newRow("local no printer") << u"local"_s << QVariantMap{{u"path"_s, QString()}}
                                      << QStringList{u"path=Please select a printer"_s};
    QTest::newRow("path blank path") << u"path"_s << QVariantMap{{u"path"_s, QString()}}
                                     << QStringList{u"path=Please enter a path"_s};
    QTest::newRow("share blank path") << u"share"_s << QVariantMap{{u"path"_s, u"\t"_s}}
                                      << QStringList{u"path=Please enter a path"_s};
    QTest::newRow("edi blank folders") << u"edi"_s << QVariantMap{{u"path"_s, QString()}, {u"bak"_s, QString()}}
                                       << QStringList{u"path=Please choose the EDI folder"_s,
                                                      u"bak=Please choose the Bak folder"_s};
    const QString same = u"bak=The Bak folder must differ from the EDI folder"_s;
    const QString relative = QDir::currentPath() + u"/in"_s;
    const QList<std::pair<QString, QString>> sameFolders{
        {u"/srv/edi/in"_s, u"/srv/edi/in"_s},        {u"/srv/edi/in"_s, u"/srv/edi/in/"_s},
        {u"/srv/edi/in"_s, u"/srv/edi/./in"_s},      {u"/srv/edi/in"_s, u"/srv/edi/bak/../in"_s},
        {u" /srv/edi/in "_s, u"/srv/edi/in"_s},
    };
    for (const auto &[edi, bak] : sameFolders)
        QTest::addRow("edi Bak \"%s\" is \"%s\"", qPrintable(bak), qPrintable(edi))
            << u"edi"_s << QVariantMap{{u"path"_s, edi}, {u"bak"_s, bak}} << QStringList{same};
    QTest::newRow("edi Bak in other letter case") << u"edi"_s
                                                 << QVariantMap{{u"path"_s, u"/srv/edi/in"_s}, {u"bak"_s, u"/srv/edi/IN"_s}}
                                                 << QStringList();
    QTest::newRow("edi Bak inside the EDI folder") << u"edi"_s
                                                  << QVariantMap{{u"path"_s, u"/srv/edi"_s}, {u"bak"_s, u"/srv/edi/bak"_s}}
                                                  << QStringList();
    QTest::newRow("edi relative folder") << u"edi"_s << QVariantMap{{u"path"_s, u"in"_s}, {u"bak"_s, relative}}
                                         << QStringList{u"path=Please enter a full path"_s, same};
    QTest::newRow("edi relative Bak folder") << u"edi"_s << QVariantMap{{u"bak"_s, u"./bak"_s}}
                                             << QStringList{u"bak=Please enter a full path"_s};
    QTest::newRow("path relative folder") << u"path"_s << QVariantMap{{u"path"_s, u"exports"_s}}
                                          << QStringList{u"path=Please enter a full path"_s};
    QTest::newRow("share relative folder") << u"share"_s << QVariantMap{{u"path"_s, u"docs\\share"_s}}
                                           << QStringList{u"path=Please enter a full path"_s};
    // Folders written on Windows are full there and stay so when read here.
    QTest::newRow("share on a server") << u"share"_s << QVariantMap{{u"path"_s, u"\\\\server\\docs"_s}}
                                       << QStringList();
    QTest::newRow("path on a drive") << u"path"_s << QVariantMap{{u"path"_s, u"C:\\out"_s}} << QStringList();
    // A shared printer's path is the printer's, not a folder of this computer.
    QTest::newRow("parallel printer path") << u"parallel"_s << QVariantMap{{u"path"_s, u"laser"_s}} << QStringList();
    QTest::newRow("a record's own id") << u"path"_s << QVariantMap{{u"serialId"_s, u"fp-1 ✓"_s}} << QStringList();
    QTest::newRow("id with a control character") << u"serial"_s << QVariantMap{{u"serialId"_s, u"fp\u0007"_s}}
                                                 << QStringList{u"serialId=Invalid"_s};
    QTest::newRow("id with blanks around") << u"local"_s << QVariantMap{{u"serialId"_s, u" fp "_s}}
                                           << QStringList{u"serialId=Invalid"_s};
    QTest::newRow("unknown kind has no rules") << u"bluetooth"_s << QVariantMap{{u"name"_s, QString()}}
                                               << QStringList();
}

void TestDeviceModel::fieldRules()
{
    QFETCH(QString, kind);
    QFETCH(QVariantMap, changes);
    QFETCH(QStringList, problems);
    DeviceEntry entry = complete(kind);
    apply(entry, changes);
    QStringList found;
    for (const FieldProblem &problem : DeviceFieldRules::check(entry))
        found.append(fieldName(problem.field) + u'=' + problem.text);
    QCOMPARE(found, problems);
}

void TestDeviceModel::recordHoldsTheKindsKeys()
{
    for (const DeviceKindInfo &kind : DeviceKinds::all()) {
        const DeviceRecord record = DeviceFieldRules::record(complete(kind.key));
        QStringList expected = kind.keys + QStringList{u"device_type"_s, u"is_active"_s};
        QStringList keys = record.keys();
        expected.sort();
        keys.sort();
        QCOMPARE(keys, expected);
        QCOMPARE(record.value(u"device_type"_s), kind.key);
        QCOMPARE(record.value(DeviceFieldRules::recordKey(DeviceField::name, kind.key)), u"Front till"_s);
    }
}

void TestDeviceModel::recordOfANetworkedDevice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("tcpPort");
    QTest::addColumn<bool>("datecsX");
    QTest::addColumn<QString>("rawPath");
    QTest::addColumn<bool>("storedDatecsX");

    QTest::newRow("as typed") << u"serial"_s << u"9100"_s << true << u"tcp:192.168.1.50:9100"_s << true;
    QTest::newRow("not a number") << u"serial"_s << u"x"_s << false << u"tcp:192.168.1.50:4999"_s << false;
    // Only a fiscal printer speaks the X series; a pay terminal never stores the flag.
    QTest::newRow("pay terminal") << u"pos"_s << u"7"_s << true << u"tcp:192.168.1.50:7"_s << false;
}

void TestDeviceModel::recordOfANetworkedDevice()
{
    QFETCH(QString, kind);
    QFETCH(QString, tcpPort);
    QFETCH(bool, datecsX);
    DeviceEntry entry = complete(kind);
    entry.network = true;
    entry.address = u" 192.168.1.50 "_s;
    entry.tcpPort = tcpPort;
    entry.datecsX = datecsX;
    const DeviceRecord record = DeviceFieldRules::record(entry);
    QTEST(record.value(u"raw_path"_s).toString(), "rawPath");
    QTEST(record.value(u"datecs_x"_s).toBool(), "storedDatecsX");
    QVERIFY(record.value(u"port"_s).isNull());
    QCOMPARE(record.value(u"manual_port"_s), QVariant(false));
}

void TestDeviceModel::recordReadsBackIntoTheSameEntry()
{
    DeviceEntry network = complete(u"pos"_s);
    network.network = true;
    network.address = u"fe80::1"_s;
    network.tcpPort = u"9100"_s;
    DeviceEntry manual = complete(u"serial"_s);
    manual.manualPort = true;
    manual.port = u"COM3"_s;
    for (const DeviceEntry &entry : {network, manual, complete(u"edi"_s), complete(u"local"_s)}) {
        const DeviceRecord record = DeviceFieldRules::record(entry);
        const DeviceEntry back = DeviceFieldRules::entryOf(record);
        QCOMPARE(DeviceFieldRules::record(back), record);
        QVERIFY(DeviceFieldRules::check(back).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestDeviceModel)
#include "tst_devicemodel.moc"
