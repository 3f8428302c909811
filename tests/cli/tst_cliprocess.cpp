#include "CliProcess.h"

#include "common/BuildInfo.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// The command lines of the bridge and its tools, against the built executables.
class TestCliProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void arguments_data();
    void arguments();
};

void TestCliProcess::arguments_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("inOut");
    QTest::addColumn<QStringList>("inErr");

    const QString version = u"%1 (build %2)"_s.arg(BuildInfo::version(), BuildInfo::buildNumber());
    const QString noDisplay = u"Run \"quillmarsh --headless\""_s;

    QTest::newRow("--help") << u"quillmarsh"_s << QStringList{u"--help"_s} << 0
                            << QStringList{u"Usage: quillmarsh [--headless] [--fiscal-test]"_s, u"--version"_s,
                                           u"login"_s, u"devices"_s, u"status"_s, u"doctor"_s, u"--edi-progress"_s}
                            << QStringList();
    QTest::newRow("-h") << u"quillmarsh"_s << QStringList{u"-h"_s} << 0 << QStringList{u"Usage: quillmarsh"_s}
                        << QStringList();
    QTest::newRow("--version") << u"quillmarsh"_s << QStringList{u"--version"_s} << 0
                               << QStringList{u"quillmarsh "_s + version} << QStringList();
    // No display and no --headless: the bridge explains instead of aborting.
    QTest::newRow("no display") << u"quillmarsh"_s << QStringList() << 1 << QStringList()
                                << QStringList{u"no graphical display"_s, noDisplay};
    QTest::newRow("--fiscal-test, no display") << u"quillmarsh"_s << QStringList{u"--fiscal-test"_s} << 1
                                               << QStringList() << QStringList{noDisplay};
    QTest::newRow("unknown argument") << u"quillmarsh"_s << QStringList{u"--verbose"_s} << 1 << QStringList()
                                      << QStringList{u"ignoring unknown argument \"--verbose\""_s, noDisplay};
    // A slip of a command ends at once instead of starting the bridge.
    QTest::newRow("mistyped command") << u"quillmarsh"_s << QStringList{u"statsu"_s, u"--json"_s} << 2 << QStringList()
                                      << QStringList{u"unknown command \"statsu\"; did you mean status?"_s};
    QTest::newRow("status, no bridge") << u"quillmarsh"_s << QStringList{u"status"_s} << 1 << QStringList()
                                       << QStringList{u"no bridge is running"_s};
    QTest::newRow("devices, no login") << u"quillmarsh"_s << QStringList{u"devices"_s, u"list"_s} << 1
                                       << QStringList() << QStringList{u"no stored login"_s};
    QTest::newRow("doctor --help") << u"quillmarsh"_s << QStringList{u"doctor"_s, u"--help"_s} << 0
                                   << QStringList{u"Usage: quillmarsh doctor [--json] [--headless]"_s} << QStringList();
    QTest::newRow("devices --help") << u"quillmarsh"_s << QStringList{u"devices"_s, u"--help"_s} << 0
                                    << QStringList{u"quillmarsh devices add KIND --name NAME"_s} << QStringList();
    QTest::newRow("login takes no password argument")
        << u"quillmarsh"_s << QStringList{u"login"_s, u"--domain"_s, u"d"_s, u"--user"_s, u"u"_s, u"secret"_s} << 2
        << QStringList() << QStringList{u"login takes no argument"_s};
    QTest::newRow("devservice --help") << u"quillmarsh-devservice"_s << QStringList{u"--help"_s} << 0
                                       << QStringList{u"ask "_s, u"seed-bridge "_s, u"--version"_s, u"--port"_s}
                                       << QStringList();
    QTest::newRow("devservice --version") << u"quillmarsh-devservice"_s << QStringList{u"--version"_s} << 0
                                          << QStringList{u"quillmarsh-devservice "_s + version} << QStringList();
    QTest::newRow("devservice ask --version") << u"quillmarsh-devservice"_s
                                              << QStringList{u"ask"_s, u"--version"_s} << 0
                                              << QStringList{u"quillmarsh-devservice "_s + version} << QStringList();
    QTest::newRow("devsim --help") << u"quillmarsh-devsim"_s << QStringList{u"--help"_s} << 0
                                   << QStringList{u"--bind"_s, u"--version"_s} << QStringList();
    QTest::newRow("devsim --version") << u"quillmarsh-devsim"_s << QStringList{u"--version"_s} << 0
                                      << QStringList{u"quillmarsh-devsim "_s + version} << QStringList();
}

void TestCliProcess::arguments()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, inOut);
    QFETCH(QStringList, inErr);

    CliProcess cli;
    const CliProcess::Outcome outcome = cli.run(program, arguments);
    QVERIFY(outcome.finished);
    QTEST(outcome.exitCode, "exitCode");
    for (const QString &text : inOut)
        QVERIFY2(outcome.out.contains(text), qPrintable(u"no \"%1\" in:\n%2"_s.arg(text, outcome.out)));
    for (const QString &text : inErr)
        QVERIFY2(outcome.err.contains(text), qPrintable(u"no \"%1\" in:\n%2"_s.arg(text, outcome.err)));
    // Nothing that ends at once leaves a bridge behind.
    QVERIFY(!QFile::exists(cli.supportDir() + u"/instance.lock"_s));
}

QTEST_GUILESS_MAIN(TestCliProcess)
#include "tst_cliprocess.moc"
