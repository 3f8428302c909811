#include "cli/CommandLine.h"
#include "cli/DeviceArguments.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void mistypedCommand_data();
    void mistypedCommand();
    void addRefuses_data();
    void addRefuses();
    void addBuildsTheEditorsRecord_data();
    void addBuildsTheEditorsRecord();
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("headless");
    QTest::addColumn<QStringList>("ignored");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("commandArguments");

    const int run = int(CommandLine::Action::Run);
    const int help = int(CommandLine::Action::Help);
    const int version = int(CommandLine::Action::Version);
    const int command = int(CommandLine::Action::Command);
    QTest::newRow("none") << QStringList() << run << false << QStringList() << QString() << QStringList();
    QTest::newRow("--help") << QStringList{u"--help"_s} << help << false << QStringList() << QString() << QStringList();
    QTest::newRow("-h after a switch") << QStringList{u"--fiscal-test"_s, u"-h"_s} << help << false << QStringList()
                                       << QString() << QStringList();
    QTest::newRow("--version") << QStringList{u"--version"_s} << version << false << QStringList() << QString()
                               << QStringList();
    QTest::newRow("help wins over version") << QStringList{u"--version"_s, u"--help"_s} << help << false
                                            << QStringList() << QString() << QStringList();
    QTest::newRow("--headless") << QStringList{u"--headless"_s} << run << true << QStringList() << QString()
                                << QStringList();
    QTest::newRow("--autostart is known") << QStringList{u"--autostart"_s} << run << false << QStringList() << QString()
                                          << QStringList();
    QTest::newRow("--fiscal-test") << QStringList{u"--fiscal-test"_s} << run << false << QStringList() << QString()
                                   << QStringList();
    QTest::newRow("unknown ones are named") << QStringList{u"--headles"_s, u"--headless"_s, u"extra"_s} << run << true
                                            << QStringList{u"--headles"_s, u"extra"_s} << QString() << QStringList();
    QTest::newRow("--logs inside a longer text") << QStringList{u"--logs=1"_s} << run << false
                                                 << QStringList{u"--logs=1"_s} << QString() << QStringList();
    QTest::newRow("--logs takes nothing else") << QStringList{u"--logs"_s, u"--other"_s} << run << false
                                               << QStringList() << QString() << QStringList();
    QTest::newRow("a command with its own --help")
        << QStringList{u"devices"_s, u"add"_s, u"--help"_s} << command << false << QStringList() << u"devices"_s
        << QStringList{u"add"_s, u"--help"_s};
    QTest::newRow("status --json") << QStringList{u"status"_s, u"--json"_s} << command << false << QStringList()
                                   << u"status"_s << QStringList{u"--json"_s};
    QTest::newRow("a command word later is no command")
        << QStringList{u"--headless"_s, u"status"_s} << run << true << QStringList{u"status"_s} << QString()
        << QStringList();
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    const CommandLine line = CommandLine::parse(arguments);
    QTEST(int(line.action), "action");
    QTEST(line.headless, "headless");
    QTEST(line.ignored, "ignored");
    QTEST(line.command, "command");
    QTEST(line.commandArguments, "commandArguments");
}

void TestCommandLine::mistypedCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("suggestion"); // empty: not taken for a command

    QTest::newRow("swapped letters") << QStringList{u"statsu"_s} << u"status"_s;
    QTest::newRow("doctor, a letter missing") << QStringList{u"doctr"_s, u"--json"_s} << u"doctor"_s;
    QTest::newRow("a letter missing") << QStringList{u"device"_s, u"list"_s} << u"devices"_s;
    QTest::newRow("a letter more") << QStringList{u"loggin"_s} << u"login"_s;
    QTest::newRow("two letters off") << QStringList{u"stetas"_s} << u"status"_s;
    QTest::newRow("other case") << QStringList{u"Status"_s} << u"status"_s;
    QTest::newRow("three letters off") << QStringList{u"stxyzs"_s} << QString();
    QTest::newRow("a short word") << QStringList{u"log"_s} << QString();
    QTest::newRow("a switch") << QStringList{u"--status"_s} << QString();
    QTest::newRow("not first") << QStringList{u"--headless"_s, u"statsu"_s} << QString();
}

void TestCommandLine::mistypedCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, suggestion);
    const CommandLine line = CommandLine::parse(arguments);
    if (suggestion.isEmpty()) {
        QCOMPARE(line.action, CommandLine::Action::Run);
        QVERIFY(line.ignored.contains(arguments.last()));
        return;
    }
    QCOMPARE(line.action, CommandLine::Action::Mistyped);
    QCOMPARE(line.suggestion, suggestion);
    QCOMPARE(CommandLine::mistypedError(line.command, line.suggestion),
             u"quillmarsh: unknown command \"%1\"; did you mean %2?"_s.arg(arguments.first(), suggestion));
}

void TestCommandLine::addRefuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("no kind") << QStringList{u"--name"_s, u"A"_s} << u"give one kind"_s;
    QTest::newRow("unknown kind") << QStringList{u"bluetooth"_s, u"--name"_s, u"A"_s} << u"unknown kind \"bluetooth\""_s;
    QTest::newRow("blank name") << QStringList{u"path"_s, u"--name"_s, u"  "_s, u"--path"_s, u"/tmp"_s}
                                << u"--name: Required"_s;
    QTest::newRow("fiscal without a port")
        << QStringList{u"serial"_s, u"--name"_s, u"A"_s} << u"give either --port (a serial line) or --address"_s;
    QTest::newRow("fiscal with port and address")
        << QStringList{u"pos"_s, u"--name"_s, u"A"_s, u"--port"_s, u"/dev/ttyS0"_s, u"--address"_s, u"10.0.0.1"_s}
        << u"give either --port"_s;
    QTest::newRow("blank port") << QStringList{u"serial"_s, u"--name"_s, u"A"_s, u"--port"_s, u" "_s}
                                << u"--port: Please enter a port"_s;
    QTest::newRow("blank address") << QStringList{u"serial"_s, u"--name"_s, u"A"_s, u"--address"_s, u""_s}
                                   << u"--address: Please enter an address"_s;
    for (const QString &port : {u"0"_s, u"65536"_s, u"12a"_s, u"-1"_s})
        QTest::addRow("network port %s", qPrintable(port))
            << QStringList{u"serial"_s, u"--name"_s, u"A"_s, u"--address"_s, u"10.0.0.1"_s, u"--tcp-port"_s, port}
            << u"--tcp-port: Invalid"_s;
    QTest::newRow("a speed the editor does not offer")
        << QStringList{u"serial"_s, u"--name"_s, u"A"_s, u"--port"_s, u"/dev/ttyS0"_s, u"--baud"_s, u"12345"_s}
        << u"--baud: Required"_s;
    QTest::newRow("parity in other case")
        << QStringList{u"serial"_s, u"--name"_s, u"A"_s, u"--port"_s, u"/dev/ttyS0"_s, u"--parity"_s, u"none"_s}
        << u"--parity: Required"_s;
    QTest::newRow("unknown vendor") << QStringList{u"pos"_s, u"--name"_s, u"A"_s, u"--port"_s, u"/dev/ttyS0"_s,
                                                   u"--vendor"_s, u"tremol"_s}
                                    << u"--vendor: unknown manufacturer \"tremol\""_s;
    QTest::newRow("X series of another vendor")
        << QStringList{u"serial"_s, u"--name"_s, u"A"_s, u"--port"_s, u"/dev/ttyS0"_s, u"--vendor"_s, u"tremol"_s,
                       u"--datecs-x"_s}
        << u"--datecs-x needs a serial device with --vendor datecs"_s;
    QTest::newRow("edi without a Bak folder") << QStringList{u"edi"_s, u"--name"_s, u"A"_s, u"--path"_s, u"/tmp/in"_s}
                                              << u"--bak: Please choose the Bak folder"_s;
    QTest::newRow("edi without a folder") << QStringList{u"edi"_s, u"--name"_s, u"A"_s, u"--bak"_s, u"/tmp/b"_s}
                                          << u"--path: Please choose the EDI folder"_s;
    QTest::newRow("path without a folder") << QStringList{u"share"_s, u"--name"_s, u"A"_s}
                                           << u"--path: Please enter a path"_s;
    QTest::newRow("local without a printer") << QStringList{u"local"_s, u"--name"_s, u"A"_s}
                                             << u"--printer: Please select a printer"_s;
    QTest::newRow("an option of another kind")
        << QStringList{u"path"_s, u"--name"_s, u"A"_s, u"--path"_s, u"/tmp"_s, u"--baud"_s, u"9600"_s}
        << u"--baud is not an option of path devices"_s;
    QTest::newRow("unknown option") << QStringList{u"path"_s, u"--name"_s, u"A"_s, u"--colour"_s, u"red"_s}
                                    << u"Unknown option 'colour'"_s;
}

void TestCommandLine::addRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const DeviceArguments::Parsed parsed = DeviceArguments::parseAdd(arguments);
    QVERIFY(!parsed.record);
    QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
}

void TestCommandLine::addBuildsTheEditorsRecord_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVariantMap>("expected"); // keys that must hold these values
    QTest::addColumn<QStringList>("absent");   // keys the editor does not send for the kind

    QTest::newRow("serial line, editor defaults")
        << QStringList{u"serial"_s, u"--name"_s, u" Till 1 "_s, u"--port"_s, u"/dev/ttyUSB0"_s}
        << QVariantMap{{u"device_type"_s, u"serial"_s}, {u"printer_name"_s, u"Till 1"_s},
                       {u"port"_s, u"/dev/ttyUSB0"_s}, {u"manual_port"_s, true}, {u"baud_rate"_s, 115200},
                       {u"data_bits"_s, 8}, {u"parity"_s, u"None"_s}, {u"stop_bits"_s, u"1"_s},
                       {u"datecs_x"_s, false}, {u"is_active"_s, true}}
        << QStringList{u"raw_name"_s, u"archive_path"_s};
    QTest::newRow("network pay terminal, default port")
        << QStringList{u"pos"_s, u"--name"_s, u"T"_s, u"--address"_s, u"192.168.1.50"_s, u"--inactive"_s}
        << QVariantMap{{u"raw_path"_s, u"tcp:192.168.1.50:4999"_s}, {u"manual_port"_s, false},
                       {u"is_active"_s, false}}
        << QStringList{u"raw_name"_s};
    QTest::newRow("Datecs X at 9600")
        << QStringList{u"serial"_s, u"--name"_s, u"X"_s, u"--address"_s, u"10.1.1.1"_s, u"--tcp-port"_s, u"9100"_s,
                       u"--vendor"_s, u"datecs"_s, u"--datecs-x"_s, u"--baud"_s, u"9600"_s}
        << QVariantMap{{u"raw_path"_s, u"tcp:10.1.1.1:9100"_s}, {u"vendor"_s, u"datecs"_s}, {u"datecs_x"_s, true},
                       {u"baud_rate"_s, 9600}}
        << QStringList();
    QTest::newRow("edi folders")
        << QStringList{u"edi"_s, u"--name"_s, u"Orders"_s, u"--path"_s, u"/srv/edi/in/"_s, u"--bak"_s, u"/srv/edi/bak"_s}
        << QVariantMap{{u"raw_name"_s, u"Orders"_s}, {u"raw_path"_s, u"/srv/edi/in"_s},
                       {u"archive_path"_s, u"/srv/edi/bak"_s}}
        << QStringList{u"printer_name"_s, u"port"_s};
    QTest::newRow("shared printer path kept as typed")
        << QStringList{u"parallel"_s, u"--name"_s, u"P"_s, u"--path"_s, u"\\\\server\\printer"_s}
        << QVariantMap{{u"raw_path"_s, u"\\\\server\\printer"_s}} << QStringList{u"printer_name"_s};
}

void TestCommandLine::addBuildsTheEditorsRecord()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, expected);
    QFETCH(QStringList, absent);
    const DeviceArguments::Parsed parsed = DeviceArguments::parseAdd(arguments);
    QVERIFY2(parsed.record, qPrintable(parsed.error));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(parsed.record->value(it.key()), it.value());
    for (const QString &key : absent)
        QVERIFY2(!parsed.record->contains(key), qPrintable(key));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
