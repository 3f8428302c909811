#include "AwaitTask.h"
#include "LegacyFixtures.h"
#include "TempEnvironment.h"
#include "platform/fake/FakeMachineIdentity.h"
#include "store/DatabaseService.h"
#include "store/LegacyImportService.h"
#include "store/StoreError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <sqlite3.h>

using namespace LegacyFixtures;
using namespace Qt::StringLiterals;

namespace {

const QString kMachine = u"4c4c4544-0035-3010-8052-b4c04f4e4a32"_s;

QJsonObject printer(const QString &id, const QString &type, const QJsonObject &more = {})
{
    QJsonObject object = more;
    object.insert(u"id"_s, id);
    object.insert(u"printer_type"_s, type);
    return object;
}

// The members the device editor requires of a fiscal printer or pay terminal on a serial line.
QJsonObject onLine(const QString &name, const QString &port, const QJsonObject &more = {})
{
    QJsonObject object{{u"printer_name"_s, name}, {u"ports"_s, port},       {u"baudRate"_s, 115200},
                       {u"dataBits"_s, 8},         {u"parity"_s, u"None"_s}, {u"stopBits"_s, u"1"_s}};
    for (auto it = more.begin(); it != more.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The stored devices of a domain by serial_id, without the row number.
QMap<QString, DeviceRecord> storedDevices(const QString &domain)
{
    QMap<QString, DeviceRecord> byId;
    for (DeviceRecord record : DatabaseService(domain).loadAllDevices()) {
        record.remove(u"id"_s);
        byId.insert(record.value(u"serial_id"_s).toString(), record);
    }
    return byId;
}

} // namespace

class TestLegacyImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void hasSettings_data();
    void hasSettings();
    void findsOnlyAnAcceptedFileUnderAppData_data();
    void findsOnlyAnAcceptedFileUnderAppData();
    void normalizeDomain_data();
    void normalizeDomain();
    void mapDevice_data();
    void mapDevice();
    void summary_data();
    void summary();
    void decryptPassword_data();
    void decryptPassword();

    void importAddsNewPrintersUnderTheirDomains();
    void secondImportAddsNothingAndKnownPrintersStayAsTheyAre();
    void passwordReadOnlyWithIdentityAndIv_data();
    void passwordReadOnlyWithIdentityAndIv();
    void unreadableFilesFail_data();
    void unreadableFilesFail();
    void storeFailureKeepsWhatWasInserted();

private:
    std::unique_ptr<TempEnvironment> env;
    std::unique_ptr<TempAppData> appData;
    std::unique_ptr<FakeMachineIdentity> identity;
    std::unique_ptr<ScopedSeam<MachineIdentity>> scopedIdentity;
};

void TestLegacyImport::init()
{
    env = std::make_unique<TempEnvironment>();
    appData = std::make_unique<TempAppData>();
    identity = std::make_unique<FakeMachineIdentity>();
    identity->id = kMachine;
    scopedIdentity = std::make_unique<ScopedSeam<MachineIdentity>>(identity.get());
}

void TestLegacyImport::cleanup()
{
    scopedIdentity.reset();
    identity.reset();
    appData.reset();
    DatabaseService::closeSharedConnection();
    env.reset();
}

void TestLegacyImport::hasSettings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("account with a domain only") << QByteArray(R"({"account":{"domain":"shop.example.org"}})") << true;
    QTest::newRow("printers without account") << QByteArray(R"({"printers":[{"id":"a"}]})") << true;
    QTest::newRow("empty printers, no domain") << QByteArray(R"({"account":{"username":"x"},"printers":[]})") << false;
    QTest::newRow("empty domain, printers") << QByteArray(R"({"account":{"domain":""},"printers":[1]})") << true;
    QTest::newRow("domain not text") << QByteArray(R"({"account":{"domain":7}})") << false;
    QTest::newRow("account not an object") << QByteArray(R"({"account":"shop.example.org"})") << false;
    QTest::newRow("printers not an array") << QByteArray(R"({"printers":{"id":"a"}})") << false;
    QTest::newRow("array at the top") << QByteArray(R"([{"account":{"domain":"d"}}])") << false;
    QTest::newRow("not JSON") << QByteArray("account: shop") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestLegacyImport::hasSettings()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QCOMPARE(LegacyImportService::hasSettings(text), accepted);
}

void TestLegacyImport::findsOnlyAnAcceptedFileUnderAppData_data()
{
    QTest::addColumn<bool>("appDataSet");
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<bool>("found");
    QTest::newRow("accepted file") << true << QByteArray(R"({"account":{"domain":"d"}})") << true;
    QTest::newRow("no file") << true << QByteArray() << false;
    QTest::newRow("file without settings") << true << QByteArray(R"({"printers":[]})") << false;
    QTest::newRow("no APPDATA") << false << QByteArray(R"({"account":{"domain":"d"}})") << false;
}

void TestLegacyImport::findsOnlyAnAcceptedFileUnderAppData()
{
    QFETCH(bool, appDataSet);
    QFETCH(QByteArray, content);
    QFETCH(bool, found);
    if (!content.isEmpty())
        appData->write(content);
    const QString expected = appData->oldFile();
    if (!appDataSet)
        qunsetenv("APPDATA");
    QCOMPARE(LegacyImportService::legacyFilePath().has_value(), appDataSet);
    const std::optional<QString> file = awaitTask(LegacyImportService::findLegacyFile());
    QCOMPARE(file, found ? std::optional<QString>(expected) : std::nullopt);
}

void TestLegacyImport::normalizeDomain_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("upper-case scheme, two slashes") << u"  HTTPS://shop.example.org//"_s << u"shop.example.org"_s;
    QTest::newRow("path kept") << u"http://shop.example.org/bridge//"_s << u"shop.example.org/bridge"_s;
    QTest::newRow("plain") << u"shop.example.org"_s << u"shop.example.org"_s;
    QTest::newRow("only the leading scheme") << u"wss://a.example/x://y"_s << u"a.example/x://y"_s;
    QTest::newRow("scheme with digits stays") << u"h2://a.example"_s << u"h2://a.example"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestLegacyImport::normalizeDomain()
{
    QFETCH(QString, text);
    QFETCH(QString, normalised);
    QCOMPARE(LegacyImportService::normalizeDomain(text), normalised);
}

void TestLegacyImport::mapDevice_data()
{
    QTest::addColumn<QJsonObject>("old");
    QTest::addColumn<QVariantMap>("expected"); // empty: not supported

    QTest::newRow("fiscal printer, every member")
        << json(R"({"id":" fp-1 ","printer_type":"serial","is_active":true,"vendor":"tremol",
                    "vendor_brand":"ignored","manufacture_model_id":12,"vendor_model":"FP-01",
                    "image":"https://img.example/fp.png","printer_name":"Till 1","X":"1","manual_port":1,
                    "ports":"COM3","baudRate":115200,"dataBits":"8","parity":"None","stopBits":1,
                    "raw_name":"dropped","raw_path":"dropped","ref_domain":"not a column"})")
        << QVariantMap{{u"serial_id"_s, u"fp-1"_s}, {u"device_type"_s, u"serial"_s}, {u"is_active"_s, true},
                       {u"vendor"_s, u"tremol"_s}, {u"model_id"_s, u"12"_s}, {u"model_name"_s, u"FP-01"_s},
                       {u"model_image"_s, u"https://img.example/fp.png"_s}, {u"printer_name"_s, u"Till 1"_s},
                       {u"datecs_x"_s, true}, {u"manual_port"_s, true}, {u"port"_s, u"COM3"_s},
                       {u"baud_rate"_s, qint64(115200)}, {u"data_bits"_s, qint64(8)}, {u"parity"_s, u"None"_s},
                       {u"stop_bits"_s, u"1"_s}};
    QTest::newRow("fiscal printer, members absent")
        << json(R"({"id":"fp-2","printer_type":"serial","image":"https://img.example/no-image.png",
                    "baudRate":"96OO","dataBits":null,"ports":"  "})")
        << QVariantMap{{u"serial_id"_s, u"fp-2"_s}, {u"device_type"_s, u"serial"_s}, {u"is_active"_s, true},
                       {u"datecs_x"_s, false}, {u"manual_port"_s, false}};
    QTest::newRow("pay terminal: vendor_brand first")
        << json(R"({"id":"t1","printer_type":"pos","vendor_brand":"dsk","vendor":"datecs"})")
        << QVariantMap{{u"serial_id"_s, u"t1"_s}, {u"device_type"_s, u"pos"_s}, {u"is_active"_s, true},
                       {u"vendor"_s, u"dsk"_s}, {u"datecs_x"_s, false}, {u"manual_port"_s, false}};
    QTest::newRow("pay terminal: then vendor")
        << json(R"({"id":"t2","printer_type":"pos","vendor_brand":" ","vendor":"dsk","baudRate":" 9600 "})")
        << QVariantMap{{u"serial_id"_s, u"t2"_s}, {u"device_type"_s, u"pos"_s}, {u"is_active"_s, true},
                       {u"vendor"_s, u"dsk"_s}, {u"datecs_x"_s, false}, {u"manual_port"_s, false},
                       {u"baud_rate"_s, qint64(9600)}};
    QTest::newRow("pay terminal: else datecs")
        << json(R"({"id":"t3","printer_type":"pos"})")
        << QVariantMap{{u"serial_id"_s, u"t3"_s}, {u"device_type"_s, u"pos"_s}, {u"is_active"_s, true},
                       {u"vendor"_s, u"datecs"_s}, {u"datecs_x"_s, false}, {u"manual_port"_s, false}};
    QTest::newRow("shared folder keeps only its names")
        << json(R"({"id":"s1","printer_type":"share","raw_name":"Docs","raw_path":"\\\\srv\\docs",
                    "vendor":"datecs","printer_name":"x","ports":"COM1","X":true})")
        << QVariantMap{{u"serial_id"_s, u"s1"_s}, {u"device_type"_s, u"share"_s}, {u"is_active"_s, true},
                       {u"raw_name"_s, u"Docs"_s}, {u"raw_path"_s, u"\\\\srv\\docs"_s}};
    QTest::newRow("numeric id") << json(R"({"id":42,"printer_type":"local","raw_name":"HP"})")
                                << QVariantMap{{u"serial_id"_s, u"42"_s}, {u"device_type"_s, u"local"_s},
                                               {u"is_active"_s, true}, {u"raw_name"_s, u"HP"_s}};

    // is_active: absent true, else only these four spellings are true.
    const QList<std::pair<const char *, bool>> spellings{
        {"true", true},     {"1", true},         {"1.0", true},      {"\"1\"", true},   {"\"true\"", true},
        {"false", false},   {"0", false},        {"2", false},       {"\"yes\"", false}, {"\"TRUE\"", false},
        {"\" 1\"", false},  {"\"\"", false},     {"{}", false},      {"null", true}};
    for (const auto &[value, active] : spellings) {
        const QByteArray text = QByteArray(R"({"id":"p","printer_type":"path","is_active":)") + value + "}";
        QTest::addRow("is_active %s", value)
            << QJsonDocument::fromJson(text).object()
            << QVariantMap{{u"serial_id"_s, u"p"_s}, {u"device_type"_s, u"path"_s}, {u"is_active"_s, active}};
    }

    QTest::newRow("edi folder") << json(R"({"id":"e1","printer_type":"edi","raw_path":"C:/edi"})") << QVariantMap();
    QTest::newRow("bluetooth") << json(R"({"id":"b1","printer_type":"bluetooth"})") << QVariantMap();
    QTest::newRow("type in another case") << json(R"({"id":"b1","printer_type":"Serial"})") << QVariantMap();
    QTest::newRow("no id") << json(R"({"printer_type":"serial"})") << QVariantMap();
    QTest::newRow("blank id") << json(R"({"id":"  ","printer_type":"serial"})") << QVariantMap();
    QTest::newRow("no type") << json(R"({"id":"x"})") << QVariantMap();
}

void TestLegacyImport::mapDevice()
{
    QFETCH(QJsonObject, old);
    QFETCH(QVariantMap, expected);
    const std::optional<DeviceRecord> record = LegacyImportService::mapDevice(old);
    if (expected.isEmpty()) {
        QVERIFY(!record);
        return;
    }
    QVERIFY(record);
    QCOMPARE(*record, expected);
    // The kinds of the values are what the store writes: flags as bools, numbers as integers.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(record->value(it.key()).typeId(), it.value().typeId());
}

void TestLegacyImport::summary_data()
{
    QTest::addColumn<int>("imported");
    QTest::addColumn<int>("duplicates");
    QTest::addColumn<int>("unsupported");
    QTest::addColumn<QString>("text");
    QTest::newRow("three and one known") << 3 << 1 << 0 << u"Imported 3 devices, 1 already here"_s;
    QTest::newRow("exactly one") << 1 << 0 << 0 << u"Imported 1 device"_s;
    QTest::newRow("none") << 0 << 0 << 0 << u"Imported 0 devices"_s;
    QTest::newRow("two") << 2 << 0 << 0 << u"Imported 2 devices"_s;
    QTest::newRow("all three counts") << 1 << 2 << 3 << u"Imported 1 device, 2 already here, 3 not supported"_s;
    QTest::newRow("unsupported only") << 0 << 0 << 1 << u"Imported 0 devices, 1 not supported"_s;
}

void TestLegacyImport::summary()
{
    QFETCH(int, imported);
    QFETCH(int, duplicates);
    QFETCH(int, unsupported);
    QFETCH(QString, text);
    LegacyImportResult result;
    result.imported = imported;
    result.duplicates = duplicates;
    result.unsupported = unsupported;
    QCOMPARE(result.summary(), text);
}

void TestLegacyImport::decryptPassword_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<bool>("withIv");
    QTest::addColumn<QString>("password"); // null: the call fails

    QTest::newRow("ascii") << encryptOld(u"s3cret"_s, kMachine) << kMachine << true << u"s3cret"_s;
    QTest::newRow("beyond ascii, upper-case digits")
        << encryptOld(u"pä ß€ 密码"_s, kMachine).toUpper() << kMachine << true << u"pä ß€ 密码"_s;
    QTest::newRow("odd last digit ignored") << encryptOld(u"abc"_s, kMachine) + u"7"_s << kMachine << true << u"abc"_s;
    QTest::newRow("empty") << QString() << kMachine << true << u""_s;
    QTest::newRow("pair not hexadecimal") << encryptOld(u"abcd"_s, kMachine).replace(2, 2, u"zz"_s) << kMachine << true
                                          << QString();
    QTest::newRow("blank between pairs") << u"61 62"_s << kMachine << true << QString();
    // 0xFF and 0xFE never occur in UTF-8.
    QTest::newRow("not UTF-8") << encryptOldBytes("\xff\xfe", kMachine) << kMachine << true << QString();
    QTest::newRow("no IV in the build") << encryptOld(u"s3cret"_s, kMachine) << kMachine << false << QString();
}

void TestLegacyImport::decryptPassword()
{
    QFETCH(QString, hex);
    QFETCH(QString, machine);
    QFETCH(bool, withIv);
    QFETCH(QString, password);
    const LegacyImportService service(DatabaseService(), withIv ? std::optional<QByteArray>(testIv) : std::nullopt);
    if (password.isNull()) {
        QVERIFY_THROWS_EXCEPTION(StoreError, service.decryptPassword(hex, machine));
        return;
    }
    QCOMPARE(service.decryptPassword(hex, machine), password);
}

void TestLegacyImport::importAddsNewPrintersUnderTheirDomains()
{
    QJsonArray printers{
        printer(u"fp-1"_s, u"serial"_s, onLine(u"Till 1"_s, u"COM3"_s, {{u"vendor"_s, u"datecs"_s}})),
        printer(u"t-1"_s, u"pos"_s, onLine(u"Card"_s, u"COM4"_s, {{u"ref_domain"_s, u" HTTPS://other.example.org/ "_s}})),
        printer(u"e-1"_s, u"edi"_s),
        u"not an object"_s,
        printer(u"f-1"_s, u"path"_s, {{u"raw_name"_s, u"Out"_s}, {u"raw_path"_s, u"C:/out"_s}, {u"is_active"_s, u"0"_s}}),
        QJsonObject{{u"printer_type"_s, u"serial"_s}},
        printer(u"fp-1"_s, u"serial"_s), // the same id again in the file
        // Rows the editor would refuse are not supported either.
        printer(u"s-1"_s, u"share"_s, {{u"raw_name"_s, u"Docs"_s}, {u"raw_path"_s, u"docs\\share"_s}}),
        printer(u"p-\u0007"_s, u"path"_s, {{u"raw_name"_s, u"Bell"_s}, {u"raw_path"_s, u"/srv/bell"_s}}),
        printer(u"fp-2"_s, u"serial"_s, onLine(u" "_s, u"COM5"_s)),
        printer(u"fp-3"_s, u"serial"_s, onLine(u"No speed"_s, u"COM6"_s, {{u"baudRate"_s, u"fast"_s}})),
    };
    appData->write(QJsonObject{
        {u"account"_s, QJsonObject{{u"domain"_s, u"https://Shop.example.org//"_s}, {u"username"_s, u" anna "_s}}},
        {u"printers"_s, printers}});

    const LegacyImportResult result = awaitTask(LegacyImportService().run(appData->oldFile()));
    QCOMPARE(result.domain, u"Shop.example.org"_s);
    QCOMPARE(result.username, u"anna"_s);
    QVERIFY(!result.password);
    QCOMPARE(result.imported, 3);
    QCOMPARE(result.duplicates, 1);
    QCOMPARE(result.unsupported, 6);
    QCOMPARE(result.summary(), u"Imported 3 devices, 1 already here, 6 not supported"_s);
    // No password in the file: the computer's identity is not even asked.
    QCOMPARE(identity->calls, 0);

    const QMap<QString, DeviceRecord> shop = storedDevices(u"Shop.example.org"_s);
    QCOMPARE(shop.keys(), (QStringList{u"f-1"_s, u"fp-1"_s}));
    QCOMPARE(shop[u"fp-1"_s].value(u"port"_s), QVariant(u"COM3"_s));
    QCOMPARE(shop[u"fp-1"_s].value(u"domain"_s), QVariant(u"Shop.example.org"_s));
    QCOMPARE(shop[u"f-1"_s].value(u"is_active"_s), QVariant(false));
    const QMap<QString, DeviceRecord> other = storedDevices(u"other.example.org"_s);
    QCOMPARE(other.keys(), QStringList{u"t-1"_s});
    QCOMPARE(other[u"t-1"_s].value(u"vendor"_s), QVariant(u"datecs"_s));
    QCOMPARE(DatabaseService().allSerialIds().size(), 3);
}

void TestLegacyImport::secondImportAddsNothingAndKnownPrintersStayAsTheyAre()
{
    // A printer the bridge already has, in another domain and with other values.
    DatabaseService(u"elsewhere.example"_s)
        .insertDevice({{u"serial_id"_s, u"fp-1"_s}, {u"device_type"_s, u"serial"_s}, {u"port"_s, u"COM9"_s},
                       {u"printer_name"_s, u"Mine"_s}, {u"is_active"_s, true}});
    const QMap<QString, DeviceRecord> before = storedDevices(u"elsewhere.example"_s);
    appData->write(QJsonObject{
        {u"account"_s, QJsonObject{{u"domain"_s, u"shop.example.org"_s}}},
        {u"printers"_s, QJsonArray{printer(u"fp-1"_s, u"serial"_s, onLine(u"Till"_s, u"COM3"_s)),
                                   printer(u"s-1"_s, u"share"_s, {{u"raw_name"_s, u"X"_s}, {u"raw_path"_s, u"//srv/x"_s}})}}});

    const LegacyImportResult first = awaitTask(LegacyImportService().run(appData->oldFile()));
    QCOMPARE(first.summary(), u"Imported 1 device, 1 already here"_s);
    QCOMPARE(storedDevices(u"elsewhere.example"_s), before);
    QCOMPARE(storedDevices(u"shop.example.org"_s).keys(), QStringList{u"s-1"_s});

    const LegacyImportResult second = awaitTask(LegacyImportService().run(appData->oldFile()));
    QCOMPARE(second.imported, 0);
    QCOMPARE(second.duplicates, 2);
    QCOMPARE(second.summary(), u"Imported 0 devices, 2 already here"_s);
    QCOMPARE(DatabaseService().allSerialIds().size(), 2);
}

void TestLegacyImport::passwordReadOnlyWithIdentityAndIv_data()
{
    QTest::addColumn<QString>("stored");       // the account's password member
    QTest::addColumn<bool>("identityKnown");
    QTest::addColumn<bool>("withIv");
    QTest::addColumn<QString>("password");     // null: none in the result

    const QString good = encryptOld(u"Pässword 1"_s, kMachine);
    QTest::newRow("readable") << good << true << true << u"Pässword 1"_s;
    QTest::newRow("no machine identity") << good << false << true << QString();
    QTest::newRow("no IV in the build") << good << true << false << QString();
    QTest::newRow("bad hexadecimal") << u"zz"_s + good << true << true << QString();
    QTest::newRow("decrypts to bytes that are not UTF-8") << encryptOldBytes("\xff\xfe", kMachine) << true << true
                                                          << QString();
}

void TestLegacyImport::passwordReadOnlyWithIdentityAndIv()
{
    QFETCH(QString, stored);
    QFETCH(bool, identityKnown);
    QFETCH(bool, withIv);
    QFETCH(QString, password);
    if (!identityKnown)
        identity->id.reset();
    appData->write(QJsonObject{{u"account"_s, QJsonObject{{u"domain"_s, u"shop.example.org"_s},
                                                          {u"username"_s, u"anna"_s},
                                                          {u"password"_s, stored}}}});
    const LegacyImportService service(DatabaseService(), withIv ? std::optional<QByteArray>(testIv) : std::nullopt);
    const LegacyImportResult result = awaitTask(service.run(appData->oldFile()));
    QCOMPARE(result.password, password.isNull() ? std::nullopt : std::optional<QString>(password));
    // Whatever became of the password, the account comes through.
    QCOMPARE(result.domain, u"shop.example.org"_s);
    QCOMPARE(result.username, u"anna"_s);
    QCOMPARE(identity->calls, 1);
}

void TestLegacyImport::unreadableFilesFail_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("message");
    QTest::newRow("array") << QByteArray(R"([{"account":{"domain":"d"}}])")
                           << u"The old settings file is not a JSON object"_s;
    QTest::newRow("not JSON") << QByteArray("{account") << u"The old settings file is not a JSON object"_s;
    QTest::newRow("missing") << QByteArray() << u"does not exist"_s;
}

void TestLegacyImport::unreadableFilesFail()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    if (!content.isEmpty())
        appData->write(content);
    try {
        awaitTask(LegacyImportService().run(appData->oldFile()));
        QFAIL("the import did not fail");
    } catch (const StoreError &error) {
        QVERIFY2(error.message().contains(message), qPrintable(error.message()));
    }
    QVERIFY(DatabaseService().allSerialIds().isEmpty());
}

void TestLegacyImport::storeFailureKeepsWhatWasInserted()
{
    QVERIFY(DatabaseService().allSerialIds().isEmpty()); // creates the file
    sqlite3 *raw = nullptr;
    QCOMPARE(sqlite3_open(DatabaseService::databasePath().toUtf8().constData(), &raw), SQLITE_OK);
    QCOMPARE(sqlite3_exec(raw,
                          "CREATE TRIGGER refuse BEFORE INSERT ON devices WHEN NEW.serial_id = 'p-2' "
                          "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(raw);
    const QJsonObject folder{{u"raw_name"_s, u"Out"_s}, {u"raw_path"_s, u"/srv/out"_s}};
    appData->write(QJsonObject{{u"printers"_s, QJsonArray{printer(u"p-1"_s, u"path"_s, folder),
                                                          printer(u"p-2"_s, u"path"_s, folder),
                                                          printer(u"p-3"_s, u"path"_s, folder)}}});
    try {
        awaitTask(LegacyImportService().run(appData->oldFile()));
        QFAIL("the import did not fail");
    } catch (const StoreError &error) {
        QVERIFY2(error.message().contains(u"disk is full"_s), qPrintable(error.message()));
    }
    QCOMPARE(DatabaseService().allSerialIds(), QSet<QString>{u"p-1"_s});
}

QTEST_GUILESS_MAIN(TestLegacyImport)
#include "tst_legacyimport.moc"
