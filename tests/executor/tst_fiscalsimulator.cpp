#include "ConsoleCapture.h"
#include "executor/FiscalSimulator.h"

#include <QtTest>

class TestFiscalSimulator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void configure_data();
    void configure();
    void virtualDevices();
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

QTEST_GUILESS_MAIN(TestFiscalSimulator)
#include "tst_fiscalsimulator.moc"
