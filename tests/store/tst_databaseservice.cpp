#include "TempEnvironment.h"
#include "executor/FiscalSimulator.h"
#include "store/DatabaseService.h"
#include "store/DeviceFields.h"
#include "store/StoreError.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// A second, independent connection to the store's file, so the tests build old files and check
// what was written without going through the code under test.
class RawDatabase
{
public:
    explicit RawDatabase(const QString &path)
    {
        if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
    }
    ~RawDatabase() { sqlite3_close(db); }

    bool exec(const QString &sql)
    {
        char *error = nullptr;
        const bool ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) == SQLITE_OK;
        if (!ok)
            qWarning("%s: %s", qPrintable(sql), error);
        sqlite3_free(error);
        return ok;
    }

    // First column of every row, as text ("NULL" for NULL, "int:N" for integers).
    QStringList column(const QString &sql)
    {
        QStringList values;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
            qWarning("%s: %s", qPrintable(sql), sqlite3_errmsg(db));
            return {QStringLiteral("<error>")};
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            switch (sqlite3_column_type(statement, 0)) {
            case SQLITE_NULL:
                values.append(QStringLiteral("NULL"));
                break;
            case SQLITE_INTEGER:
                values.append(QStringLiteral("int:%1").arg(sqlite3_column_int64(statement, 0)));
                break;
            default:
                values.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
            }
        }
        sqlite3_finalize(statement);
        return values;
    }

    QString value(const QString &sql)
    {
        const QStringList values = column(sql);
        return values.isEmpty() ? QStringLiteral("<no row>") : values.first();
    }

    QStringList columnNames(const QString &table)
    {
        return column(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
    }

    int userVersion() { return value(QStringLiteral("PRAGMA user_version")).mid(4).toInt(); }

private:
    sqlite3 *db = nullptr;
};

const QStringList deviceColumns{"id",          "domain",     "serial_id",  "device_type",  "vendor",    "model_id",
                                "model_name",  "model_image", "model_images", "printer_name", "datecs_x", "manual_port",
                                "port",        "baud_rate",  "data_bits",  "parity",       "stop_bits", "raw_name",
                                "raw_path",    "archive_path", "is_active"};
const QStringList ediColumns{"id",        "at",      "serial_id", "device_name", "file_name",
                             "file_path", "attempt", "refused",   "message"};
const QStringList credentialColumns{"id", "domain", "username", "password_enc"};
const QStringList deliveredColumns{"serial_id", "file_path", "size", "modified", "changed", "delivered_at"};

// The devices table as an early build created it (before the model columns).
const char *const devicesVersion2 =
    "CREATE TABLE devices (id INTEGER PRIMARY KEY AUTOINCREMENT, serial_id TEXT NOT NULL UNIQUE, "
    "device_type TEXT NOT NULL, vendor TEXT, model_id TEXT, printer_name TEXT, datecs_x INTEGER DEFAULT 0, "
    "manual_port INTEGER DEFAULT 0, port TEXT, baud_rate INTEGER, data_bits INTEGER, parity TEXT, "
    "stop_bits TEXT, raw_name TEXT, raw_path TEXT, is_active INTEGER DEFAULT 1)";
const char *const currentDevices =
    "CREATE TABLE devices (id INTEGER PRIMARY KEY AUTOINCREMENT, domain TEXT NOT NULL DEFAULT '', "
    "serial_id TEXT NOT NULL UNIQUE, device_type TEXT NOT NULL, vendor TEXT, model_id TEXT, model_name TEXT, "
    "model_image TEXT, model_images TEXT, printer_name TEXT, datecs_x INTEGER DEFAULT 0, "
    "manual_port INTEGER DEFAULT 0, port TEXT, baud_rate INTEGER, data_bits INTEGER, parity TEXT, "
    "stop_bits TEXT, raw_name TEXT, raw_path TEXT, archive_path TEXT, is_active INTEGER DEFAULT 1)";
const char *const currentEdiErrors =
    "CREATE TABLE edi_errors (id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, serial_id TEXT NOT NULL, "
    "device_name TEXT, file_name TEXT NOT NULL, file_path TEXT NOT NULL, attempt INTEGER NOT NULL, "
    "refused INTEGER NOT NULL, message TEXT NOT NULL)";
const char *const currentEdiDelivered =
    "CREATE TABLE edi_delivered (serial_id TEXT NOT NULL, file_path TEXT NOT NULL, size INTEGER NOT NULL, "
    "modified INTEGER NOT NULL, changed INTEGER NOT NULL, delivered_at TEXT NOT NULL, "
    "PRIMARY KEY (serial_id, file_path))";
const char *const credentialsTable =
    "CREATE TABLE credentials (id INTEGER PRIMARY KEY, domain TEXT NOT NULL, username TEXT NOT NULL, "
    "password_enc TEXT NOT NULL)";

DeviceRecord serialDevice(const QString &serialId, const QString &port)
{
    return DeviceRecord{{"serial_id", serialId}, {"device_type", "serial"}, {"vendor", "datecs"},
                        {"port", port},          {"baud_rate", 115200},     {"is_active", true}};
}

const QRegularExpression uuidV4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

} // namespace

class TestDatabaseService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void opening_data();
    void opening();
    void failedUpgradeRollsBack();
    void unusableFileFails();
    void fileIsOwnerOnly_data();
    void fileIsOwnerOnly();

    void insertSerialId_data();
    void insertSerialId();
    void duplicateSerialIdFails();
    void flagsWritten_data();
    void flagsWritten();
    void flagsRead_data();
    void flagsRead();
    void textOnlyReads_data();
    void textOnlyReads();
    void insertWritesListedColumns();
    void updateKeepsDomainAndSerialId();
    void loadIsScopedByDomain();
    void isPortTaken_data();
    void isPortTaken();
    void valuesNeverBecomeSql();
    void allSerialIdsSpansDomains();
    void updateDeviceModelData();
    void deleteDevice();
    void fiscalTestModeAnswersVirtualDevices();

    void ediTimeText();
    void ediErrorsKeepNewest5000();
    void ediErrorsPrunedByAge();
    void loadEdiErrorsNewestFirstAtMost200();
    void deleteAndClearEdiErrors();
    void ediDeliveredRows();

    void credentials();

private:
    std::unique_ptr<TempEnvironment> env;
    QString path() const { return env->documentsDir() + QStringLiteral("/printer_app.db"); }
};

void TestDatabaseService::init()
{
    env = std::make_unique<TempEnvironment>();
}

void TestDatabaseService::cleanup()
{
    DatabaseService::closeSharedConnection();
    FiscalSimulator::setEnabledForTesting(false);
    env.reset();
}

void TestDatabaseService::opening_data()
{
    QTest::addColumn<QStringList>("setup");           // raw SQL run on the file before the store opens it
    QTest::addColumn<QStringList>("devicesColumns"); // expected, in order
    QTest::addColumn<QStringList>("oldSerials");      // rows that must survive, listed for the empty domain

    const QString v2Devices = QString::fromLatin1(devicesVersion2);
    QStringList upgraded = deviceColumns; // columns added by ALTER TABLE come last
    for (const char *added : {"model_name", "model_image", "model_images", "domain", "archive_path"}) {
        upgraded.removeOne(QLatin1String(added));
        upgraded.append(QLatin1String(added));
    }
    QTest::newRow("new file") << QStringList{} << deviceColumns << QStringList{};
    QTest::newRow("version 1")
        << QStringList{credentialsTable, "PRAGMA user_version = 1"} << deviceColumns << QStringList{};
    QTest::newRow("version 2")
        << QStringList{credentialsTable, v2Devices,
                       "INSERT INTO devices (serial_id, device_type, port) VALUES ('old-1', 'serial', 'COM1')",
                       "PRAGMA user_version = 2"}
        << upgraded << QStringList{"old-1"};
    QTest::newRow("version 5")
        << QStringList{credentialsTable, v2Devices,
                       "ALTER TABLE devices ADD COLUMN model_name TEXT",
                       "ALTER TABLE devices ADD COLUMN model_image TEXT",
                       "ALTER TABLE devices ADD COLUMN model_images TEXT",
                       "INSERT INTO devices (serial_id, device_type) VALUES ('old-5', 'edi')",
                       "PRAGMA user_version = 5"}
        << upgraded << QStringList{"old-5"};
    // The file the previous build wrote: its devices and EDI errors stay, the delivered table is added.
    QTest::newRow("version 8")
        << QStringList{credentialsTable, currentDevices, currentEdiErrors,
                       "INSERT INTO devices (serial_id, device_type) VALUES ('old-8', 'edi')",
                       "INSERT INTO edi_errors (at, serial_id, file_name, file_path, attempt, refused, message) "
                       "VALUES ('2025-03-01T14:05:09.123', 'old-8', 'a.xml', '/edi/a.xml', 1, 1, 'refused')",
                       "PRAGMA user_version = 8"}
        << deviceColumns << QStringList{"old-8"};
    // A newer build's file is left as it is, apart from its version number.
    QTest::newRow("version 10")
        << QStringList{credentialsTable, currentDevices, currentEdiErrors, currentEdiDelivered,
                       "ALTER TABLE devices ADD COLUMN added_later TEXT", "PRAGMA user_version = 10"}
        << (QStringList(deviceColumns) << QStringLiteral("added_later"))
        << QStringList{};
}

void TestDatabaseService::opening()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, devicesColumns);
    QFETCH(QStringList, oldSerials);

    if (!setup.isEmpty()) {
        RawDatabase raw(path());
        for (const QString &sql : setup)
            QVERIFY(raw.exec(sql));
    }

    const DatabaseService store;
    QCOMPARE(store.loadAllDevices().size(), oldSerials.size());

    RawDatabase raw(path());
    QCOMPARE(raw.userVersion(), DatabaseService::schemaVersion);
    QCOMPARE(raw.columnNames(QStringLiteral("devices")), devicesColumns);
    QCOMPARE(raw.columnNames(QStringLiteral("edi_errors")), ediColumns);
    QCOMPARE(raw.columnNames(QStringLiteral("credentials")), credentialColumns);
    QCOMPARE(raw.columnNames(QStringLiteral("edi_delivered")), deliveredColumns);
    if (QByteArray(QTest::currentDataTag()) == "version 8")
        QCOMPARE(DatabaseService().loadEdiErrors(QStringLiteral("old-8")).size(), 1);
    if (!oldSerials.isEmpty()) {
        QCOMPARE(raw.column(QStringLiteral("SELECT serial_id FROM devices WHERE domain = ''")), oldSerials);
        QVERIFY(DatabaseService(QStringLiteral("shop.example")).loadAllDevices().isEmpty());
    }
}

void TestDatabaseService::failedUpgradeRollsBack()
{
    // A version-4 file whose devices table somehow has `domain` already: adding it fails after
    // model_images has been added in the same transaction.
    {
        RawDatabase raw(path());
        QVERIFY(raw.exec(QString::fromLatin1(credentialsTable)));
        QVERIFY(raw.exec(QString::fromLatin1(devicesVersion2)));
        QVERIFY(raw.exec(QStringLiteral("ALTER TABLE devices ADD COLUMN model_name TEXT")));
        QVERIFY(raw.exec(QStringLiteral("ALTER TABLE devices ADD COLUMN model_image TEXT")));
        QVERIFY(raw.exec(QStringLiteral("ALTER TABLE devices ADD COLUMN domain TEXT NOT NULL DEFAULT ''")));
        QVERIFY(raw.exec(QStringLiteral("PRAGMA user_version = 4")));
    }
    const DatabaseService store;
    try {
        store.loadAllDevices();
        QFAIL("opening an unupgradable file succeeded");
    } catch (const StoreError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("duplicate column")), qPrintable(error.message()));
    }
    {
        RawDatabase raw(path());
        QCOMPARE(raw.userVersion(), 4);
        QVERIFY(!raw.columnNames(QStringLiteral("devices")).contains(QStringLiteral("model_images")));
        QVERIFY(raw.columnNames(QStringLiteral("edi_errors")).isEmpty());
        // Once the file is repaired, the next operation opens it.
        QVERIFY(raw.exec(QStringLiteral("ALTER TABLE devices DROP COLUMN domain")));
    }
    QVERIFY(store.allSerialIds().isEmpty());
    RawDatabase raw(path());
    QCOMPARE(raw.userVersion(), DatabaseService::schemaVersion);
    QVERIFY(raw.columnNames(QStringLiteral("devices")).contains(QStringLiteral("model_images")));
}

void TestDatabaseService::unusableFileFails()
{
    QFile file(path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    QVERIFY_THROWS_EXCEPTION(StoreError, DatabaseService().loadCredential());
}

void TestDatabaseService::fileIsOwnerOnly_data()
{
    using P = QFileDevice;
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QFileDevice::Permissions>("before");

    QTest::newRow("new file") << false << QFileDevice::Permissions();
    QTest::newRow("readable by all") << true << (P::ReadOwner | P::WriteOwner | P::ReadGroup | P::ReadOther);
    QTest::newRow("writable by the group")
        << true << (P::ReadOwner | P::WriteOwner | P::ReadGroup | P::WriteGroup | P::ExeOther);
    QTest::newRow("owner-only") << true << (P::ReadOwner | P::WriteOwner);
}

// The store holds the login: it is made, or narrowed to, read and write for its owner alone,
// with the default umask that would leave a new SQLite file readable by all.
void TestDatabaseService::fileIsOwnerOnly()
{
    QFETCH(bool, existing);
    QFETCH(QFileDevice::Permissions, before);

    const mode_t umaskBefore = ::umask(022);
    const auto restoreUmask = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
    if (existing) {
        {
            RawDatabase raw(path());
            for (const char *sql : {credentialsTable, currentDevices, currentEdiErrors, "PRAGMA user_version = 8"})
                QVERIFY(raw.exec(QString::fromLatin1(sql)));
        }
        QVERIFY(QFile::setPermissions(path(), before));
    }

    DatabaseService store;
    store.upsertCredential(QStringLiteral("shop.example"), QStringLiteral("sealed"), QStringLiteral("till"));
    const std::optional<QVariantMap> stored = store.loadCredential();
    QVERIFY(stored);
    QCOMPARE(stored->value(QStringLiteral("username")).toString(), QStringLiteral("till"));

    constexpr QFileDevice::Permissions modeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(path()) & modeBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestDatabaseService::insertSerialId_data()
{
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<bool>("generated");

    QTest::newRow("missing") << QVariant() << true;
    QTest::newRow("empty") << QVariant(QString()) << true;
    QTest::newRow("not text") << QVariant(42) << true;
    QTest::newRow("given") << QVariant(QStringLiteral("DT-0001")) << false;
}

void TestDatabaseService::insertSerialId()
{
    QFETCH(QVariant, given);
    QFETCH(bool, generated);

    DeviceRecord record = serialDevice(QString(), QStringLiteral("COM1"));
    record.remove(QStringLiteral("serial_id"));
    if (given.isValid())
        record.insert(QStringLiteral("serial_id"), given);
    const DatabaseService store(QStringLiteral("shop.example"));
    const QString used = store.insertDevice(record);
    if (generated)
        QVERIFY2(uuidV4.match(used).hasMatch(), qPrintable(used));
    else
        QCOMPARE(used, given.toString());

    const QList<DeviceRecord> devices = store.loadAllDevices();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first().value(QStringLiteral("serial_id")).toString(), used);
    if (generated)
        QVERIFY(store.insertDevice(record) != used); // a fresh id each time
}

void TestDatabaseService::duplicateSerialIdFails()
{
    const DatabaseService store(QStringLiteral("a"));
    store.insertDevice(serialDevice(QStringLiteral("X"), QStringLiteral("COM1")));
    // The id is unique over the whole file, not per domain.
    try {
        DatabaseService(QStringLiteral("b")).insertDevice(serialDevice(QStringLiteral("X"), QStringLiteral("COM2")));
        QFAIL("a second device with the same serial_id was stored");
    } catch (const StoreError &error) {
        QCOMPARE(error.message(), QStringLiteral("UNIQUE constraint failed: devices.serial_id"));
    }
    QCOMPARE(store.allSerialIds(), QSet<QString>{QStringLiteral("X")});
}

void TestDatabaseService::flagsWritten_data()
{
    QTest::addColumn<QVariant>("value"); // invalid: key missing
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("readBack");

    QTest::newRow("true") << QVariant(true) << "int:1" << true;
    QTest::newRow("false") << QVariant(false) << "int:0" << false;
    QTest::newRow("missing") << QVariant() << "int:0" << false;
    QTest::newRow("integer 1 is not true") << QVariant(1) << "int:0" << false;
    QTest::newRow("text true is not true") << QVariant(QStringLiteral("true")) << "int:0" << false;
}

void TestDatabaseService::flagsWritten()
{
    QFETCH(QVariant, value);
    QFETCH(QString, stored);
    QFETCH(bool, readBack);

    DeviceRecord record{{"serial_id", "F"}, {"device_type", "serial"}};
    for (const char *flag : {"datecs_x", "manual_port", "is_active"})
        if (value.isValid())
            record.insert(QLatin1String(flag), value);
    const DatabaseService store;
    store.insertDevice(record);

    const DeviceRecord device = store.loadAllDevices().value(0);
    RawDatabase raw(path());
    for (const char *flag : {"datecs_x", "manual_port", "is_active"}) {
        QCOMPARE(raw.value(QStringLiteral("SELECT %1 FROM devices").arg(QLatin1String(flag))), stored);
        QCOMPARE(device.value(QLatin1String(flag)).typeId(), QMetaType::Bool);
        QCOMPARE(DeviceFields::flag(device, QLatin1String(flag)), readBack);
    }
}

// The executor gives a device a lane only when its serial_id is text; a number that prints the
// same must not pass.
void TestDatabaseService::textOnlyReads_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<std::optional<QString>>("expected");
    QTest::newRow("text") << QVariant(QStringLiteral("S-1")) << std::optional<QString>(QStringLiteral("S-1"));
    QTest::newRow("empty text is still text") << QVariant(QStringLiteral("")) << std::optional<QString>(QString());
    QTest::newRow("number") << QVariant(42) << std::optional<QString>();
    QTest::newRow("bool") << QVariant(true) << std::optional<QString>();
    QTest::newRow("missing") << QVariant() << std::optional<QString>();
}

void TestDatabaseService::textOnlyReads()
{
    QFETCH(QVariant, value);
    QFETCH(std::optional<QString>, expected);
    DeviceRecord record{{"device_type", "serial"}};
    if (value.isValid())
        record.insert(QStringLiteral("serial_id"), value);
    QCOMPARE(DeviceFields::textOnly(record, QStringLiteral("serial_id")), expected);
}

void TestDatabaseService::flagsRead_data()
{
    QTest::addColumn<QString>("stored"); // SQL literal
    QTest::addColumn<bool>("expected");

    QTest::newRow("1") << "1" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("NULL") << "NULL" << false;
    QTest::newRow("2") << "2" << false;
    // The INTEGER columns turn '1' and 1.0 into the integer 1 themselves; these stay what they are.
    QTest::newRow("text 'yes'") << "'yes'" << false;
    QTest::newRow("real 1.5") << "1.5" << false;
}

void TestDatabaseService::flagsRead()
{
    QFETCH(QString, stored);
    QFETCH(bool, expected);

    const DatabaseService store;
    QVERIFY(store.loadAllDevices().isEmpty()); // creates the file
    {
        RawDatabase raw(path());
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO devices (serial_id, device_type, datecs_x, manual_port, is_active) "
                                        "VALUES ('R', 'serial', %1, %1, %1)").arg(stored)));
    }
    const DeviceRecord device = store.loadAllDevices().value(0);
    for (const char *flag : {"datecs_x", "manual_port", "is_active"})
        QCOMPARE(device.value(QLatin1String(flag)), QVariant(expected));
}

void TestDatabaseService::insertWritesListedColumns()
{
    const DatabaseService store(QStringLiteral("shop.example"));
    const DeviceRecord record{
        {"id", 999},                 {"domain", "other.example"},   {"serial_id", "E-1"},
        {"vendor", "datecs"},        {"raw_name", "Invoices"},      {"raw_path", "/srv/edi"},
        {"archive_path", "/srv/bak"}, {"baud_rate", 9600},          {"model_images", "[\"a.png\"]"},
        {"fiscal_test", true},       {"unknown_key", "ignored"},
    };
    store.insertDevice(record);

    const QList<DeviceRecord> devices = store.loadAllDevices();
    QCOMPARE(devices.size(), 1);
    const DeviceRecord &device = devices.first();
    QStringList sortedColumns = deviceColumns;
    sortedColumns.sort();
    QCOMPARE(device.keys(), sortedColumns); // no key of the record beyond the table's columns
    QVERIFY(DeviceFields::rowId(device).value_or(999) != 999); // given by the database
    QCOMPARE(device.value("domain"), QVariant("shop.example")); // the service's, not the record's
    QCOMPARE(device.value("device_type"), QVariant(QString(""))); // NOT NULL column: empty text
    QCOMPARE(device.value("raw_path"), QVariant("/srv/edi"));
    QCOMPARE(device.value("archive_path"), QVariant("/srv/bak"));
    QCOMPARE(device.value("baud_rate"), QVariant(qint64(9600)));
    QCOMPARE(device.value("model_images"), QVariant("[\"a.png\"]"));
    QVERIFY(!device.value("port").isValid()); // missing key: NULL
    QVERIFY(!device.value("printer_name").isValid());
    QCOMPARE(device.value("is_active"), QVariant(false)); // no column default applies
}

void TestDatabaseService::updateKeepsDomainAndSerialId()
{
    const DatabaseService store(QStringLiteral("a"));
    store.insertDevice(serialDevice(QStringLiteral("U-1"), QStringLiteral("COM1")));
    const qint64 id = DeviceFields::rowId(store.loadAllDevices().value(0)).value_or(-1);

    DeviceRecord changed{{"serial_id", "U-2"}, {"domain", "b"}, {"device_type", "pos"}, {"vendor", "dsk"},
                         {"port", "COM7"},     {"manual_port", true}};
    store.updateDevice(id, changed);

    const QList<DeviceRecord> devices = store.loadAllDevices();
    QCOMPARE(devices.size(), 1);
    const DeviceRecord &device = devices.first();
    QCOMPARE(DeviceFields::rowId(device), std::optional<qint64>(id));
    QCOMPARE(device.value("serial_id"), QVariant("U-1"));
    QCOMPARE(device.value("domain"), QVariant("a"));
    QCOMPARE(device.value("device_type"), QVariant("pos"));
    QCOMPARE(device.value("port"), QVariant("COM7"));
    QCOMPARE(device.value("manual_port"), QVariant(true));
    QCOMPARE(device.value("is_active"), QVariant(false)); // missing from the update: written 0
    QVERIFY(!device.value("baud_rate").isValid());        // missing from the update: NULL
}

void TestDatabaseService::loadIsScopedByDomain()
{
    const DatabaseService a(QStringLiteral("a.example"));
    const DatabaseService b(QStringLiteral("b.example"));
    const DatabaseService none;
    a.insertDevice(serialDevice(QStringLiteral("A-1"), QStringLiteral("COM1")));
    b.insertDevice(serialDevice(QStringLiteral("B-1"), QStringLiteral("COM1")));
    none.insertDevice(serialDevice(QStringLiteral("N-1"), QStringLiteral("COM1")));
    a.insertDevice(serialDevice(QStringLiteral("A-2"), QStringLiteral("COM2")));

    QStringList ids;
    for (const DeviceRecord &device : a.loadAllDevices())
        ids.append(device.value("serial_id").toString());
    QCOMPARE(ids, (QStringList{"A-1", "A-2"}));
    QCOMPARE(b.loadAllDevices().size(), 1);
    QCOMPARE(none.loadAllDevices().value(0).value("serial_id"), QVariant("N-1"));
}

void TestDatabaseService::isPortTaken_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QVariant>("except"); // invalid: no serial_id given
    QTest::addColumn<bool>("taken");

    QTest::newRow("own port, no id") << "COM3" << QVariant() << true;
    QTest::newRow("own port, own id") << "COM3" << QVariant("X") << false;
    QTest::newRow("port of another device") << "COM4" << QVariant("X") << true;
    QTest::newRow("other domain only") << "COM5" << QVariant() << false;
    QTest::newRow("case differs") << "com3" << QVariant() << false;
    QTest::newRow("unused") << "COM9" << QVariant() << false;
}

void TestDatabaseService::isPortTaken()
{
    QFETCH(QString, port);
    QFETCH(QVariant, except);
    QFETCH(bool, taken);

    const DatabaseService store(QStringLiteral("a"));
    store.insertDevice(serialDevice(QStringLiteral("X"), QStringLiteral("COM3")));
    store.insertDevice(serialDevice(QStringLiteral("Y"), QStringLiteral("COM4")));
    DatabaseService(QStringLiteral("b")).insertDevice(serialDevice(QStringLiteral("Z"), QStringLiteral("COM5")));

    const std::optional<QString> exceptSerialId =
        except.isValid() ? std::optional<QString>(except.toString()) : std::nullopt;
    QCOMPARE(store.isPortTaken(port, exceptSerialId), taken);
}

void TestDatabaseService::valuesNeverBecomeSql()
{
    const QString hostile = QStringLiteral("x' OR '1'='1'; DROP TABLE devices; --");
    const DatabaseService store(hostile);
    store.insertDevice(serialDevice(hostile, hostile));
    QVERIFY(store.isPortTaken(hostile));
    QVERIFY(!DatabaseService(QStringLiteral("a")).isPortTaken(hostile));
    QCOMPARE(store.loadAllDevices().value(0).value("port").toString(), hostile);
    QCOMPARE(DatabaseService::databasePath(), path());
    RawDatabase raw(path());
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM devices")), QStringLiteral("int:1"));
}

void TestDatabaseService::allSerialIdsSpansDomains()
{
    DatabaseService(QStringLiteral("a")).insertDevice(serialDevice(QStringLiteral("A"), QStringLiteral("COM1")));
    DatabaseService(QStringLiteral("b")).insertDevice(serialDevice(QStringLiteral("B"), QStringLiteral("COM1")));
    DatabaseService().insertDevice(serialDevice(QStringLiteral("N"), QStringLiteral("COM1")));
    QCOMPARE(DatabaseService(QStringLiteral("a")).allSerialIds(), (QSet<QString>{"A", "B", "N"}));
}

void TestDatabaseService::updateDeviceModelData()
{
    const DatabaseService store;
    DeviceRecord record = serialDevice(QStringLiteral("M"), QStringLiteral("COM1"));
    record.insert(QStringLiteral("model_image"), QStringLiteral("old.png"));
    store.insertDevice(record);
    store.insertDevice(serialDevice(QStringLiteral("other"), QStringLiteral("COM2")));
    const qint64 id = DeviceFields::rowId(store.loadAllDevices().value(0)).value_or(-1);

    store.updateDeviceModelData(id, QVariant(), QStringLiteral("[\"a.png\",\"b.png\"]"), QStringLiteral("FP-700"));

    const QList<DeviceRecord> devices = store.loadAllDevices();
    QVERIFY(!devices.value(0).value("model_image").isValid());
    QCOMPARE(devices.value(0).value("model_images"), QVariant("[\"a.png\",\"b.png\"]"));
    QCOMPARE(devices.value(0).value("model_name"), QVariant("FP-700"));
    QCOMPARE(devices.value(0).value("port"), QVariant("COM1"));
    QVERIFY(!devices.value(1).value("model_name").isValid());
}

void TestDatabaseService::deleteDevice()
{
    const DatabaseService store;
    store.insertDevice(serialDevice(QStringLiteral("D-1"), QStringLiteral("COM1")));
    store.insertDevice(serialDevice(QStringLiteral("D-2"), QStringLiteral("COM2")));
    store.deleteDevice(DeviceFields::rowId(store.loadAllDevices().value(0)).value_or(-1));
    QCOMPARE(store.allSerialIds(), QSet<QString>{QStringLiteral("D-2")});
}

void TestDatabaseService::fiscalTestModeAnswersVirtualDevices()
{
    FiscalSimulator::setEnabledForTesting(true);
    const QList<DeviceRecord> devices =
        DatabaseService(QStringLiteral("shop.example"), FiscalSimulator::testMode()).loadAllDevices();

    const QList<DeviceRecord> virtualDevices = FiscalSimulator::virtualDevices();
    QCOMPARE(devices.size(), virtualDevices.size());
    for (qsizetype i = 0; i < devices.size(); ++i) {
        DeviceRecord expected = virtualDevices.at(i);
        expected.insert(QStringLiteral("domain"), QStringLiteral("shop.example"));
        QCOMPARE(devices.at(i), expected);
    }
    QVERIFY(!DeviceFields::rowId(devices.first()).has_value());
    QVERIFY(!QFile::exists(path())); // no query ran, so the file was not even opened
}

void TestDatabaseService::ediTimeText()
{
    const QDateTime at(QDate(2025, 3, 1), QTime(14, 5, 9, 123));
    QCOMPARE(DatabaseService::ediTimeText(at), QStringLiteral("2025-03-01T14:05:09.123"));
    QCOMPARE(DatabaseService::ediTimeText(at.toUTC()), QStringLiteral("2025-03-01T14:05:09.123"));
    QCOMPARE(DatabaseService::ediTimeText(QDateTime(QDate(2025, 3, 1), QTime(0, 0))),
             QStringLiteral("2025-03-01T00:00:00.000"));
}

void TestDatabaseService::ediErrorsKeepNewest5000()
{
    // The first 4998 failures are written in one transaction: 5001 separate commits to a disk file
    // take half a minute. The last three go through the store and cross the limit.
    const DatabaseService store;
    store.clearEdiErrors(); // creates the file
    const QDateTime start(QDate(2025, 3, 1), QTime(12, 0));
    {
        RawDatabase raw(path());
        QVERIFY(raw.exec(QStringLiteral("BEGIN")));
        for (int i = 1; i <= 4998; ++i)
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO edi_errors (at, serial_id, device_name, file_name, file_path, "
                                            "attempt, refused, message) VALUES ('%1', 'S', 'EDI', 'f.xml', "
                                            "'/edi/f.xml', %2, 0, 'refused')")
                                 .arg(DatabaseService::ediTimeText(start.addMSecs(i)))
                                 .arg(i)));
        QVERIFY(raw.exec(QStringLiteral("COMMIT")));
    }
    RawDatabase raw(path());
    const QString count = QStringLiteral("SELECT count(*) FROM edi_errors");
    const QString oldest = QStringLiteral("SELECT min(attempt) FROM edi_errors");
    const auto insert = [&](int attempt) {
        store.insertEdiError(start.addMSecs(attempt), attempt, QStringLiteral("EDI"), QStringLiteral("f.xml"),
                             QStringLiteral("/edi/f.xml"), QStringLiteral("refused"), false, QStringLiteral("S"));
    };
    insert(4999);
    QCOMPARE(raw.value(count), QStringLiteral("int:4999"));
    insert(5000);
    QCOMPARE(raw.value(count), QStringLiteral("int:5000"));
    QCOMPARE(raw.value(oldest), QStringLiteral("int:1"));
    insert(5001);
    QCOMPARE(raw.value(count), QStringLiteral("int:5000"));
    QCOMPARE(raw.value(oldest), QStringLiteral("int:2"));
    QCOMPARE(raw.value(QStringLiteral("SELECT max(attempt) FROM edi_errors")), QStringLiteral("int:5001"));
}

void TestDatabaseService::ediErrorsPrunedByAge()
{
    const DatabaseService store;
    const QDateTime now(QDate(2025, 3, 31), QTime(12, 0, 0, 500));
    const auto insert = [&](const QDateTime &at, const QString &file) {
        store.insertEdiError(at, 1, QStringLiteral("EDI"), file, QStringLiteral("/edi/") + file,
                             QStringLiteral("could not be sent"), false, QStringLiteral("S"));
    };
    insert(now.addDays(-31), QStringLiteral("old.xml"));
    insert(now.addDays(-30).addMSecs(-1), QStringLiteral("just-over.xml"));
    insert(now.addDays(-30), QStringLiteral("exactly-30-days.xml"));
    insert(now.addDays(-29), QStringLiteral("recent.xml"));
    RawDatabase raw(path());
    QCOMPARE(raw.column(QStringLiteral("SELECT file_name FROM edi_errors ORDER BY id")).size(), 4);

    insert(now, QStringLiteral("new.xml"));
    QCOMPARE(raw.column(QStringLiteral("SELECT file_name FROM edi_errors ORDER BY id")),
             (QStringList{"exactly-30-days.xml", "recent.xml", "new.xml"}));
}

void TestDatabaseService::loadEdiErrorsNewestFirstAtMost200()
{
    const DatabaseService store;
    const QDateTime start(QDate(2025, 3, 1), QTime(12, 0));
    for (int i = 1; i <= 210; ++i) {
        store.insertEdiError(start.addSecs(i), i, QStringLiteral("EDI"), QStringLiteral("f.xml"),
                             QStringLiteral("/edi/f.xml"), QStringLiteral("refused"), i % 2 == 0,
                             QStringLiteral("S"));
        if (i % 50 == 0)
            store.insertEdiError(start.addSecs(i), 0, QStringLiteral("Other"), QStringLiteral("g.xml"),
                                 QStringLiteral("/edi/g.xml"), QStringLiteral("refused"), false, QStringLiteral("T"));
    }

    const QList<QVariantMap> rows = store.loadEdiErrors(QStringLiteral("S"));
    QCOMPARE(rows.size(), 200);
    QCOMPARE(rows.first().value("attempt"), QVariant(qint64(210)));
    QCOMPARE(rows.last().value("attempt"), QVariant(qint64(11)));
    const QVariantMap newest = rows.first();
    QCOMPARE(newest.value("at"), QVariant(DatabaseService::ediTimeText(start.addSecs(210))));
    QCOMPARE(newest.value("refused"), QVariant(qint64(1)));
    QCOMPARE(rows.at(1).value("refused"), QVariant(qint64(0)));
    QCOMPARE(newest.value("device_name"), QVariant("EDI"));
    QCOMPARE(newest.value("file_path"), QVariant("/edi/f.xml"));
    QCOMPARE(newest.value("message"), QVariant("refused"));
    QCOMPARE(store.loadEdiErrors(QStringLiteral("T")).size(), 4);
    QVERIFY(store.loadEdiErrors(QStringLiteral("none")).isEmpty());
}

void TestDatabaseService::deleteAndClearEdiErrors()
{
    const DatabaseService store;
    const QDateTime at = QDateTime::currentDateTime();
    for (const char *serial : {"S", "S", "T"})
        store.insertEdiError(at, 1, QString(), QStringLiteral("f.xml"), QStringLiteral("/edi/f.xml"),
                             QStringLiteral("m"), false, QLatin1String(serial));
    store.insertEdiError(at, 1, QString(), QStringLiteral("g.xml"), QStringLiteral("/edi/g.xml"),
                         QStringLiteral("m"), false, QStringLiteral("S"));

    QCOMPARE(store.deleteEdiErrorsOf(QStringLiteral("S"), QStringLiteral("/edi/f.xml")), 2);
    QCOMPARE(store.deleteEdiErrorsOf(QStringLiteral("S"), QStringLiteral("/edi/f.xml")), 0);
    QCOMPARE(store.loadEdiErrors(QStringLiteral("S")).size(), 1);
    QCOMPARE(store.loadEdiErrors(QStringLiteral("T")).size(), 1);

    store.clearEdiErrors();
    QVERIFY(store.loadEdiErrors(QStringLiteral("S")).isEmpty());
    QVERIFY(store.loadEdiErrors(QStringLiteral("T")).isEmpty());
}

void TestDatabaseService::ediDeliveredRows()
{
    const DatabaseService store(QStringLiteral("shop.example"));
    const QDateTime at(QDate(2025, 3, 1), QTime(14, 5, 9, 123));
    const DatabaseService::EdiDelivered first{u"S"_qs, u"/edi/b.xml"_qs, 4, 1740837909123456789, 1740837909123456790, at};
    const DatabaseService::EdiDelivered second{u"S"_qs, u"/edi/a.xml"_qs, 7, 1, 2, at.addSecs(1)};
    const DatabaseService::EdiDelivered otherDevice{u"T"_qs, u"/edi/a.xml"_qs, 9, 3, 4, at};
    store.rememberEdiDelivered(first);
    store.rememberEdiDelivered(second);
    store.rememberEdiDelivered(otherDevice);
    QCOMPARE(store.loadEdiDelivered(u"S"_qs), (QList<DatabaseService::EdiDelivered>{second, first}));

    // Delivered again after a change: the row of that path is replaced, not doubled.
    DatabaseService::EdiDelivered again = second;
    again.size = 8;
    store.rememberEdiDelivered(again);
    QCOMPARE(store.loadEdiDelivered(u"S"_qs), (QList<DatabaseService::EdiDelivered>{again, first}));

    // Clearing the error list, as every start does, leaves them; a login of another domain sees them.
    store.clearEdiErrors();
    QCOMPARE(DatabaseService(QStringLiteral("other.example")).loadEdiDelivered(u"S"_qs).size(), 2);

    store.forgetEdiDelivered(u"S"_qs, u"/edi/a.xml"_qs);
    QCOMPARE(store.loadEdiDelivered(u"S"_qs), QList<DatabaseService::EdiDelivered>{first});
    QCOMPARE(store.loadEdiDelivered(u"T"_qs), QList<DatabaseService::EdiDelivered>{otherDevice});
}

void TestDatabaseService::credentials()
{
    const DatabaseService store(QStringLiteral("ignored.example"));
    QVERIFY(!store.loadCredential().has_value());

    store.upsertCredential(QStringLiteral("a.example"), QStringLiteral("enc-1"), QStringLiteral("anna"));
    store.upsertCredential(QStringLiteral("b.example"), QStringLiteral("enc-2"), QStringLiteral("ben"));

    const std::optional<QVariantMap> stored = DatabaseService().loadCredential();
    QVERIFY(stored.has_value());
    QCOMPARE(*stored, (QVariantMap{{"domain", "b.example"}, {"username", "ben"}, {"password_enc", "enc-2"}}));
    RawDatabase raw(path());
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM credentials")), QStringLiteral("int:1"));

    store.clearCredentials();
    QVERIFY(!store.loadCredential().has_value());
}

QTEST_GUILESS_MAIN(TestDatabaseService)
#include "tst_databaseservice.moc"
