#include "AwaitTask.h"
#include "platform/windows/WindowsMachineIdentity.h"
#include "platform/windows/WindowsProcessProbe.h"
#include "platform/windows/WindowsWarningBox.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// The Windows implementations only run commands; here stand-in commands put first on PATH play
// tasklist, powershell and reg.
class TestWindowsSeams : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void tasklistProbe_data();
    void tasklistProbe();
    void tasklistImageName_data();
    void tasklistImageName();
    void warningBoxRunsPowershell();
    void machineIdFromReg_data();
    void machineIdFromReg();

private:
    void writeCommand(const QString &name, const QByteArray &script);
    std::unique_ptr<QTemporaryDir> bin;
    QByteArray savedPath;
};

void TestWindowsSeams::init()
{
    bin = std::make_unique<QTemporaryDir>();
    savedPath = qgetenv("PATH");
    qputenv("PATH", bin->path().toLocal8Bit() + ':' + savedPath);
}

void TestWindowsSeams::cleanup()
{
    qputenv("PATH", savedPath);
    bin.reset();
}

void TestWindowsSeams::writeCommand(const QString &name, const QByteArray &script)
{
    QFile file(bin->path() + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + script);
    file.close();
    file.setPermissions(file.permissions() | QFile::ExeUser);
}

void TestWindowsSeams::tasklistProbe_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<bool>("running");
    // The stand-in answers like tasklist: one row when the filter matches, a notice otherwise.
    const QByteArray matching =
        "if [ \"$1\" = /FI ] && [ \"$2\" = 'PID eq 4123' ] && [ \"$3\" = /NH ]; then\n"
        "  echo 'bridge.exe                    4123 Console                    1     52,000 K'\n"
        "else echo 'INFO: No tasks are running which match the specified criteria.'; fi\n";
    QTest::newRow("listed") << matching << qint64(4123) << true;
    QTest::newRow("not listed") << matching << qint64(4124) << false;
    QTest::newRow("id only inside another number")
        << QByteArray("echo 'other.exe   41234 Console   1   1,000 K'\n") << qint64(4123) << false;
    QTest::newRow("command fails") << QByteArray("echo 4123; exit 1\n") << qint64(4123) << false;
}

void TestWindowsSeams::tasklistProbe()
{
    QFETCH(QByteArray, script);
    QFETCH(qint64, pid);
    QFETCH(bool, running);
    writeCommand(QStringLiteral("tasklist"), script);
    QCOMPARE(WindowsProcessProbe().isRunning(pid), running);
}

void TestWindowsSeams::tasklistImageName_data()
{
    QTest::addColumn<QByteArray>("rows"); // what the stand-in prints for the CSV query of pid 4123
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("ours");
    const QByteArray ours = "\"quillmarsh.exe\",\"4123\",\"Console\",\"1\",\"52,000 K\"";
    QTest::newRow("this program") << ours << u"/opt/q/quillmarsh.exe"_s << true;
    QTest::newRow("case differs") << QByteArray("\"QuillMarsh.EXE\",\"4123\",\"Console\",\"1\",\"9 K\"")
                                  << u"/opt/q/quillmarsh.exe"_s << true;
    // After a reboot the id may belong to anything.
    QTest::newRow("another program") << QByteArray("\"svchost.exe\",\"4123\",\"Services\",\"0\",\"9 K\"")
                                     << u"/opt/q/quillmarsh.exe"_s << false;
    QTest::newRow("a longer name beginning the same")
        << QByteArray("\"quillmarsh.exe.bak\",\"4123\",\"Console\",\"1\",\"9 K\"") << u"/opt/q/quillmarsh.exe"_s
        << false;
    QTest::newRow("blank and comma in the name")
        << QByteArray("\"My App, v2.exe\",\"4123\",\"Console\",\"1\",\"9 K\"") << u"/opt/My App, v2.exe"_s << true;
    QTest::newRow("the id only inside another")
        << QByteArray("\"quillmarsh.exe\",\"41234\",\"Console\",\"1\",\"9 K\"") << u"/opt/q/quillmarsh.exe"_s
        << false;
    QTest::newRow("no such process")
        << QByteArray("INFO: No tasks are running which match the specified criteria.") << u"/opt/q/quillmarsh.exe"_s
        << false;
}

void TestWindowsSeams::tasklistImageName()
{
    QFETCH(QByteArray, rows);
    QFETCH(QString, program);
    QFETCH(bool, ours);
    QByteArray quoted = rows;
    quoted.replace('\'', "'\\''");
    // Only the CSV form of the query for this id is answered with the rows.
    writeCommand(QStringLiteral("tasklist"),
                 "if [ \"$1\" = /FI ] && [ \"$2\" = 'PID eq 4123' ] && [ \"$3\" = /NH ] && [ \"$4\" = /FO ] "
                 "&& [ \"$5\" = CSV ]; then\n  printf '%s\\r\\n' '" + quoted + "'\n"
                 "else echo 'unexpected arguments'; fi\n");
    QCOMPARE(WindowsProcessProbe(program).runsThisProgram(4123), ours);
}

void TestWindowsSeams::warningBoxRunsPowershell()
{
    const QString record = bin->path() + QStringLiteral("/args");
    writeCommand(QStringLiteral("powershell"),
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.toLocal8Bit() + "'\n");
    WindowsWarningBox().show(QStringLiteral("Brivotab"), QStringLiteral("It's already running."));

    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList args = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(args.size(), 2);
    QCOMPARE(args[0], QStringLiteral("-Command"));
    QVERIFY(args[1].contains(QStringLiteral("[System.Windows.Forms.MessageBox]::Show('It''s already running.', "
                                            "'Brivotab', [System.Windows.Forms.MessageBoxButtons]::OK, "
                                            "[System.Windows.Forms.MessageBoxIcon]::Warning)")));
}

void TestWindowsSeams::machineIdFromReg_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("id"); // null: nothing
    // The stand-in answers only the query of the machine's identity, the way reg prints it.
    const QByteArray answer =
        "if [ \"$1\" = query ] && [ \"$2\" = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography' ] "
        "&& [ \"$3\" = /v ] && [ \"$4\" = MachineGuid ]; then\n"
        "  printf '\\r\\nHKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Microsoft\\\\Cryptography\\r\\n"
        "    MachineGuid    REG_SZ    4C4C4544-0035-3010-8052-B4C04F4E4A32\\r\\n\\r\\n'\n"
        "else echo 'ERROR: Invalid syntax.'; exit 1; fi\n";
    QTest::newRow("identity") << answer << QStringLiteral("4c4c4544-0035-3010-8052-b4c04f4e4a32");
    QTest::newRow("up to the next REG_SZ")
        << QByteArray("printf 'MachineGuid REG_SZ Ab 12\\tCd REG_SZ other\\n'\n") << QStringLiteral("ab12cd");
    QTest::newRow("no REG_SZ") << QByteArray("echo 'MachineGuid REG_DWORD 0x1'\n") << QString();
    QTest::newRow("command fails") << QByteArray("echo 'MachineGuid REG_SZ abc'; exit 1\n") << QString();
}

void TestWindowsSeams::machineIdFromReg()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, id);
    writeCommand(QStringLiteral("reg"), script);
    const std::optional<QString> read = awaitTask(WindowsMachineIdentity().machineId());
    QCOMPARE(read, id.isNull() ? std::nullopt : std::optional<QString>(id));
}

QTEST_GUILESS_MAIN(TestWindowsSeams)
#include "tst_windowsseams.moc"
