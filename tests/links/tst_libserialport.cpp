#include "ConsoleCapture.h"
#include "LinkTestSupport.h"
#include "links/SerialPortManager.h"
#include "links/SerialPortScanner.h"
#include "platform/serial/LibSerialPortBackend.h"

#include <QFileInfo>
#include <QtTest>

// The libserialport implementation on the real system: what can run without a serial device.
class TestLibSerialPort : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void enumerationNamesExistingLines();
    void refusedNameFailsClearly_data();
    void refusedNameFailsClearly();
    void managerReportsAMissingLine();
};

void TestLibSerialPort::enumerationNamesExistingLines()
{
    LibSerialPortBackend backend;
    const QStringList names = backend.enumerate();
    for (const QString &name : names)
        QVERIFY2(QFileInfo::exists(name), qPrintable(name));
    QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), names.size());
}

void TestLibSerialPort::refusedNameFailsClearly_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << QStringLiteral("/dev/quillmarsh-no-such-line");
    QTest::newRow("not a serial line") << QStringLiteral("/dev/null");
}

void TestLibSerialPort::refusedNameFailsClearly()
{
    QFETCH(QString, name);
    LibSerialPortBackend backend;
    SerialError error;
    const std::unique_ptr<SerialPort> port = backend.portByName(name, &error);
    QVERIFY(!port);
    QCOMPARE(error.message, QStringLiteral("%1 is not a serial port").arg(name));
}

void TestLibSerialPort::managerReportsAMissingLine()
{
    // Named through QUILLMARSH_EXTRA_PORTS, the line is "present", so the manager tries it.
    const QString name = QStringLiteral("/dev/quillmarsh-no-such-line");
    qputenv("QUILLMARSH_EXTRA_PORTS", name.toUtf8());
    QVERIFY(scanSerialPorts().contains(name));

    ConsoleCapture console;
    SerialPortManager manager;
    LinkEvents events;
    events.attach(manager);
    manager.init({serialRecord(QStringLiteral("DEV-1"), name)});
    runQueued();
    QCOMPARE(events.events, QStringList{QStringLiteral("down:DEV-1")});
    QVERIFY(console.lines.contains(
        QStringLiteral("[SerialPort] Constructing %1 failed (attempt 1, retry in 2s): %1 is not a serial port (error -1)").arg(name)));
    manager.disposeAll();
    qunsetenv("QUILLMARSH_EXTRA_PORTS");
}

QTEST_GUILESS_MAIN(TestLibSerialPort)
#include "tst_libserialport.moc"
