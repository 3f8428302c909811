#include "ConsoleCapture.h"
#include "executor/FiscalSimulator.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

DeviceRecord device(const QString &vendor, const QString &model, bool datecsX = false)
{
    return DeviceRecord{{"serial_id", "SIM-1"}, {"vendor", vendor}, {"model_name", model}, {"datecs_x", datecsX}};
}

QVariantList bytes(const QByteArray &b)
{
    QVariantList list;
    for (char c : b)
        list.append(int(quint8(c)));
    return list;
}

// A table whose first entry in file order has no status and whose smallest key ("100") has
// another one: the OK status must come from file order.
const char *kTable = R"({
  "commands": {
    "90": {"default": {"answer": [65], "status": []}},
    "74": {"default": {"answer": [66], "status": [1, 2]},
           "byData": {"1\t": {"answer": [67, 68], "status": [3]}}},
    "100": {"default": {"answer": [], "status": [9]}}
  }
})";

} // namespace

class TestFiscalSimulator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void configure_data();
    void configure();
    void virtualDevices();
    void variantOf_data();
    void variantOf();
    void answer_data();
    void answer();
    void tablesAreKept();
    void brokenTables_data();
    void brokenTables();
    void builtInTables_data();
    void builtInTables();
};

void TestFiscalSimulator::configure_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("loginUser"); // empty: no test login
    QTest::addColumn<QString>("line");      // empty: nothing logged

    const QStringList login{"QUILLMARSH_FISCAL_TEST_DOMAIN=shop.example", "QUILLMARSH_FISCAL_TEST_USER=anna",
                            "QUILLMARSH_FISCAL_TEST_PASS=secret"};
    const QString plain = QStringLiteral("[FiscalSim] TEST MODE — no command reaches a real device");
    QTest::newRow("off") << QStringList{} << QStringList{} << false << QString() << QString();
    QTest::newRow("argument, stored login") << QStringList{"--fiscal-test"} << QStringList{} << true << QString() << plain;
    QTest::newRow("environment 1") << QStringList{} << QStringList{"QUILLMARSH_FISCAL_TEST=1"} << true << QString() << plain;
    QTest::newRow("environment true is not on")
        << QStringList{} << QStringList{"QUILLMARSH_FISCAL_TEST=true"} << false << QString() << QString();
    QTest::newRow("login from the environment")
        << QStringList{"--fiscal-test"} << login << true << QStringLiteral("anna")
        << plain + QStringLiteral(" (login anna@shop.example from the environment)");
    QTest::newRow("login needs all three")
        << QStringList{"--fiscal-test"} << login.mid(0, 2) << true << QString() << plain;
    QTest::newRow("login ignored when off") << QStringList{} << login << false << QString() << QString();
}

void TestFiscalSimulator::configure()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(bool, enabled);
    QFETCH(QString, loginUser);
    QFETCH(QString, line);

    QProcessEnvironment env;
    for (const QString &pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    ConsoleCapture console;
    FiscalSimulator::configure(arguments, env);

    QCOMPARE(FiscalSimulator::enabled(), enabled);
    QCOMPARE(FiscalSimulator::testLogin().has_value(), !loginUser.isEmpty());
    if (!loginUser.isEmpty()) {
        QCOMPARE(FiscalSimulator::testLogin()->username, loginUser);
        QCOMPARE(FiscalSimulator::testLogin()->domain, QStringLiteral("shop.example"));
        QCOMPARE(FiscalSimulator::testLogin()->password, QStringLiteral("secret"));
    }
    QCOMPARE(console.lines, line.isEmpty() ? QStringList{} : QStringList{line});
    // The password never reaches the console.
    QVERIFY(!console.contains(QStringLiteral("secret")));
}

void TestFiscalSimulator::virtualDevices()
{
    const QList<DeviceRecord> devices = FiscalSimulator::virtualDevices();
    QStringList serials;
    for (const DeviceRecord &device : devices) {
        serials.append(device.value(QStringLiteral("serial_id")).toString());
        QCOMPARE(device.value(QStringLiteral("device_type")).toString(), QStringLiteral("serial"));
        QCOMPARE(device.value(QStringLiteral("is_active")), QVariant(true));
        QCOMPARE(device.value(QStringLiteral("fiscal_test")), QVariant(true));
        QVERIFY(device.value(QStringLiteral("id")).isNull());
        QVERIFY(device.value(QStringLiteral("port")).isNull());
    }
    QCOMPARE(serials, (QStringList{"TEST-TREMOL", "TEST-DATECS", "TEST-DATECS-MX", "TEST-DATECS-OLD"}));
    QCOMPARE(devices[2].value(QStringLiteral("datecs_x")), QVariant(true));
    QCOMPARE(devices[3].value(QStringLiteral("printer_name")).toString(), QStringLiteral("TEST Datecs FP-700 (old)"));
}

void TestFiscalSimulator::variantOf_data()
{
    QTest::addColumn<DeviceRecord>("record");
    QTest::addColumn<QString>("variant");

    QTest::newRow("tremol") << device("Tremol", "M20") << "tremol";
    QTest::newRow("tremol wins over the model") << device("tremol", "FP-700") << "tremol";
    QTest::newRow("FP-700 in any case") << device("datecs", "fP-700") << "datecs_old";
    QTest::newRow("old model with X flag") << device("datecs", "FMP10KL", true) << "datecs_old";
    QTest::newRow("FP-700MX") << device("datecs", "fp-700mx") << "datecs_mx";
    QTest::newRow("WP-50X") << device("datecs", "WP-50X") << "datecs_mx";
    QTest::newRow("X flag") << device("datecs", "DP-150", true) << "datecs_mx";
    QTest::newRow("plain") << device("datecs", "DP-150") << "datecs";
    QTest::newRow("no model") << DeviceRecord{{"vendor", "daisy"}} << "datecs";
}

void TestFiscalSimulator::variantOf()
{
    QFETCH(DeviceRecord, record);
    QFETCH(QString, variant);
    QCOMPARE(FiscalSimulator::variantOf(record), variant);
}

void TestFiscalSimulator::answer_data()
{
    QTest::addColumn<qint64>("cmd");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QVariantList>("answer");
    QTest::addColumn<QVariantList>("statusBytes");
    QTest::addColumn<QString>("log");

    QTest::newRow("exact data") << qint64(74) << QStringLiteral("1\t") << bytes("CD") << QVariantList{3}
                                << "[FiscalSim] SIM-1 (datecs) cmd=0x4a data=2b → 2b (exact data)";
    QTest::newRow("one character off") << qint64(74) << QStringLiteral("2\t") << bytes("B") << QVariantList{1, 2}
                                       << "[FiscalSim] SIM-1 (datecs) cmd=0x4a data=2b → 1b (last answer to the command)";
    QTest::newRow("unknown command") << qint64(0x21) << QString() << QVariantList() << QVariantList{1, 2}
                                     << "[FiscalSim] SIM-1 (datecs) cmd=0x21 data=0b → 0b (unknown command → empty OK)";
}

void TestFiscalSimulator::answer()
{
    QFETCH(qint64, cmd);
    QFETCH(QString, data);
    QFETCH(QVariantList, answer);
    QFETCH(QVariantList, statusBytes);
    QFETCH(QString, log);

    QTemporaryDir dir;
    QFile file(dir.filePath("datecs.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kTable);
    file.close();
    FiscalSimulator::setTableDirForTesting(dir.path());

    ConsoleCapture console;
    const CommandResult result = FiscalSimulator::answer("SIM-1", "datecs", device("datecs", "DP-150"), cmd, data);
    FiscalSimulator::setTableDirForTesting(QString());

    const CommandResult expected{{"protocol", 1.1},       {"answer", answer},   {"status", "OK"},     {"status_bytes", statusBytes},
                                 {"message", "ok"}, {"serial", "SIM-1"}, {"vendor", "datecs"}};
    QCOMPARE(result, expected);
    QCOMPARE(console.lines, QStringList{log});
}

void TestFiscalSimulator::tablesAreKept()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("datecs.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kTable);
    file.close();
    FiscalSimulator::setTableDirForTesting(dir.path());
    ConsoleCapture quiet;
    const DeviceRecord printer = device("datecs", "DP-150");
    QCOMPARE(FiscalSimulator::answer("SIM-1", "datecs", printer, 90, {}).value("answer"), bytes("A"));
    QVERIFY(QFile::remove(file.fileName()));
    QCOMPARE(FiscalSimulator::answer("SIM-1", "datecs", printer, 90, {}).value("answer"), bytes("A"));
    FiscalSimulator::setTableDirForTesting(QString());
}

void TestFiscalSimulator::brokenTables_data()
{
    QTest::addColumn<QByteArray>("table"); // empty: no file at all

    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("{ nope");
    QTest::newRow("an array") << QByteArray("[]");
    QTest::newRow("no commands") << QByteArray(R"({"cmds": {}})");
    QTest::newRow("entry without default") << QByteArray(R"({"commands": {"74": {"byData": {}}}})");
}

void TestFiscalSimulator::brokenTables()
{
    QFETCH(QByteArray, table);

    QTemporaryDir dir;
    if (!table.isEmpty()) {
        QFile file(dir.filePath("datecs.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(table);
    }
    FiscalSimulator::setTableDirForTesting(dir.path());
    ConsoleCapture quiet;
    QVERIFY_THROWS_EXCEPTION(FiscalSimulatorError,
                             FiscalSimulator::answer("SIM-1", "datecs", device("datecs", "DP-150"), 74, {}));
    FiscalSimulator::setTableDirForTesting(QString());
}

void TestFiscalSimulator::builtInTables_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("probe");
    QTest::addColumn<QString>("probeData");
    QTest::addColumn<int>("statusCount");

    QTest::newRow("tremol") << "TEST-TREMOL" << 0x20 << QString() << 0;
    QTest::newRow("datecs") << "TEST-DATECS" << 0x5A << QStringLiteral("\t") << 6;
    QTest::newRow("datecs_mx") << "TEST-DATECS-MX" << 0x5A << QStringLiteral("\t") << 8;
    QTest::newRow("datecs_old") << "TEST-DATECS-OLD" << 0x5A << QStringLiteral("1") << 6;
}

void TestFiscalSimulator::builtInTables()
{
    QFETCH(QString, serial);
    QFETCH(int, probe);
    QFETCH(QString, probeData);
    QFETCH(int, statusCount);

    DeviceRecord record;
    for (const DeviceRecord &d : FiscalSimulator::virtualDevices())
        if (d.value("serial_id") == serial)
            record = d;
    ConsoleCapture console;
    const CommandResult probed = FiscalSimulator::answer(serial, "x", record, probe, probeData);
    QVERIFY(!probed.value("answer").toList().isEmpty());
    QCOMPARE(probed.value("status_bytes").toList().size(), statusCount);
    // The commands a service uses most are recorded: status, date and time, a whole receipt.
    const QList<int> everyday = serial == u"TEST-TREMOL" ? QList<int>{0x21, 0x68, 0x30, 0x31, 0x35, 0x38}
                                                         : QList<int>{0x4A, 0x3E, 0x30, 0x31, 0x35, 0x38};
    for (int cmd : everyday)
        FiscalSimulator::answer(serial, "x", record, cmd, {});
    QVERIFY2(console.lines.filter("unknown command").isEmpty(), qPrintable(console.lines.join(u'\n')));
    // A command no table knows answers with the table's OK status.
    const CommandResult unknown = FiscalSimulator::answer(serial, "x", record, 0xEE, {});
    QVERIFY(unknown.value("answer").toList().isEmpty());
    QVERIFY(!unknown.value("status_bytes").toList().isEmpty());
}

QTEST_GUILESS_MAIN(TestFiscalSimulator)
#include "tst_fiscalsimulator.moc"
