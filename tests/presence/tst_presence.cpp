#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakePrinterService.h"
#include "presence/PathPresenceManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

DeviceRecord device(const QString &id, const QString &type, const QString &path, bool active = true)
{
    return {{"serial_id", id}, {"device_type", type}, {"raw_path", path}, {"is_active", active}};
}

// What the owner's slots heard, in order: "up id" or "down id".
struct Reports
{
    QStringList events;
    void attach(PathPresenceManager &manager)
    {
        manager.onLinkUp = [this](const QString &id, const DeviceRecord &record) {
            QCOMPARE(record.value("serial_id").toString(), id);
            events.append("up " + id);
        };
        manager.onLinkDown = [this](const QString &id) { events.append("down " + id); };
    }
};

} // namespace

class TestPresence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void watches_data();
    void watches();
    void probeFilesystem_data();
    void probeFilesystem();
    void folderGoneAndBack();
    void networkPathIsNeverReportedDown();
    void localPrinters();
    void printerListUnreadable();
    void refreshesNeverOverlap();
    void tickSkipsWhileAPassRuns();
    void removeAndDispose();
    void destroyedDuringAPass();

private:
    std::unique_ptr<QTemporaryDir> dir;
    FakePrinterService printers;
};

void TestPresence::init()
{
    dir = std::make_unique<QTemporaryDir>();
    printers = FakePrinterService();
}

void TestPresence::cleanup()
{
    // A manager that went away mid-pass leaves its listing to finish; it must not count into the
    // next test's fake.
    QTRY_COMPARE(printers.activeListings, 0);
}

void TestPresence::watches_data()
{
    QTest::addColumn<DeviceRecord>("record");
    QTest::addColumn<bool>("watched");

    for (const char *type : {"parallel", "path", "share", "edi", "local"})
        QTest::addRow("%s", type) << device("A", type, "/x") << true;
    QTest::newRow("fiscal printer") << device("A", "serial", "/x") << false;
    QTest::newRow("inactive") << device("A", "path", "/x", false) << false;
    QTest::newRow("blank path") << device("A", "path", "  ") << false;
    QTest::newRow("no path") << DeviceRecord{{"serial_id", "A"}, {"device_type", "path"}, {"is_active", true}} << false;
}

void TestPresence::watches()
{
    QFETCH(DeviceRecord, record);
    QFETCH(bool, watched);
    QCOMPARE(PathPresenceManager::isWatched(record), watched);
}

void TestPresence::probeFilesystem_data()
{
    QTest::addColumn<QString>("path"); // "{dir}" is the temporary folder
    QTest::addColumn<PresenceState>("state");

    QTest::newRow("folder") << "{dir}" << PresenceState::present;
    QTest::newRow("a file counts too") << "{dir}/file.txt" << PresenceState::present;
    QTest::newRow("gone") << "{dir}/nothere" << PresenceState::missing;
    QTest::newRow("UNC share") << "\\\\server\\share" << PresenceState::unverified;
    QTest::newRow("UNC with slashes") << "//server/share" << PresenceState::unverified;
}

void TestPresence::probeFilesystem()
{
    QFETCH(QString, path);
    QFETCH(PresenceState, state);
    QFile file(dir->filePath("file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(PathPresenceManager::probeFilesystem(path.replace("{dir}", dir->path())), state);
}

void TestPresence::folderGoneAndBack()
{
    const QString folder = dir->filePath("drop");
    QVERIFY(QDir().mkpath(folder));
    PathPresenceManager manager(nullptr, 20ms);
    Reports reports;
    reports.attach(manager);
    ConsoleCapture console;

    // The printer is there only so every pass leaves a trace (one listing per pass).
    printers.printers = {{"p", "P", false, true}};
    ScopedSeam<PrinterService> seam(&printers);
    manager.init({device("D1", "path", " " + folder + " "), device("P1", "local", "p")});
    QTRY_COMPARE(manager.stateOf("D1"), PresenceState::present);
    QCOMPARE(manager.statusTable().value().value("D1"), PresenceState::present);

    QVERIFY(QDir(folder).removeRecursively());
    QTRY_COMPARE(manager.stateOf("D1"), PresenceState::missing);
    // Later passes find the same state and report nothing.
    const int passes = printers.listCalls;
    QTRY_VERIFY(printers.listCalls >= passes + 3);
    QCOMPARE(reports.events, (QStringList{"up D1", "up P1", "down D1"}));

    QVERIFY(QDir().mkpath(folder));
    QTRY_COMPARE(manager.stateOf("D1"), PresenceState::present);
    QCOMPARE(reports.events.last(), QStringLiteral("up D1"));
    QCOMPARE(console.lines.filter("[Presence] D1 → ").size(), 3);
    QVERIFY(console.contains("[Presence] D1 → missing"));
}

void TestPresence::networkPathIsNeverReportedDown()
{
    PathPresenceManager manager(nullptr, 1h);
    Reports reports;
    reports.attach(manager);
    ConsoleCapture console;
    manager.init({device("S1", "share", "\\\\server\\share")});
    awaitTask(manager.refresh());
    QCOMPARE(manager.stateOf("S1"), PresenceState::unverified);
    QVERIFY(reports.events.isEmpty());
    QCOMPARE(console.lines, QStringList{"[Presence] S1 → unverified"});
}

void TestPresence::localPrinters()
{
    printers.printers = {{"label_q", "Label", false, true}, {"", "Nameless", false, true}};
    ScopedSeam<PrinterService> seam(&printers);
    PathPresenceManager manager(nullptr, 1h);
    Reports reports;
    reports.attach(manager);
    manager.init({device("L1", "local", "label_q"), device("L2", "local", "Label"), device("L3", "local", "Nameless"),
                  device("L4", "local", "Kitchen"), device("L5", "local", "label")});
    awaitTask(manager.refresh());
    QCOMPARE(printers.listCalls, 2); // once per pass, not once per printer device
    QCOMPARE(manager.stateOf("L1"), PresenceState::present);
    QCOMPARE(manager.stateOf("L2"), PresenceState::present);
    QCOMPARE(manager.stateOf("L3"), PresenceState::present);
    QCOMPARE(manager.stateOf("L4"), PresenceState::missing);
    QCOMPARE(manager.stateOf("L5"), PresenceState::missing);
    QCOMPARE(reports.events, (QStringList{"up L1", "up L2", "up L3", "down L4", "down L5"}));
}

void TestPresence::printerListUnreadable()
{
    printers.printers = {{"label_q", "Label", false, true}};
    ScopedSeam<PrinterService> seam(&printers);
    PathPresenceManager manager(nullptr, 1h);
    Reports reports;
    reports.attach(manager);
    manager.init({device("L1", "local", "label_q"), device("D1", "path", dir->path())});
    awaitTask(manager.refresh());
    QCOMPARE(reports.events, (QStringList{"up L1", "up D1"}));

    ConsoleCapture console;
    printers.listError = QStringLiteral("Scheduler is not running");
    awaitTask(manager.refresh());
    QCOMPARE(manager.stateOf("L1"), PresenceState::unverified);
    QCOMPARE(manager.stateOf("D1"), PresenceState::present); // the rest of the pass goes on
    QCOMPARE(reports.events.size(), 2);                      // unverified is reported to nobody
    QCOMPARE(console.lines, (QStringList{"[Presence] Could not list OS printers: Scheduler is not running",
                                         "[Presence] L1 → unverified"}));
}

void TestPresence::refreshesNeverOverlap()
{
    printers.listDelay = 30ms;
    ScopedSeam<PrinterService> seam(&printers);
    PathPresenceManager manager(nullptr, 1h);
    manager.init({device("L1", "local", "x")}); // starts a pass
    auto first = manager.refresh();
    auto second = manager.refresh();
    awaitTask(std::move(second));
    QCOMPARE(printers.listCalls, 3);
    QCOMPARE(printers.mostActiveListings, 1);
    QVERIFY(!manager.passRunning());
    awaitTask(std::move(first)); // done before the later one
}

void TestPresence::tickSkipsWhileAPassRuns()
{
    printers.listDelay = 40ms;
    ScopedSeam<PrinterService> seam(&printers);
    PathPresenceManager manager(nullptr, 5ms); // ticks far more often than a pass takes
    manager.init({device("L1", "local", "x")});
    QTRY_VERIFY(printers.listCalls >= 4);
    // Had the ticks queued passes instead of skipping them, dozens would be waiting by now and a
    // refresh would come last behind all of them.
    const int before = printers.listCalls;
    awaitTask(manager.refresh());
    QVERIFY2(printers.listCalls - before <= 2, qPrintable(QString::number(printers.listCalls - before)));
    QCOMPARE(printers.mostActiveListings, 1);
}

void TestPresence::removeAndDispose()
{
    PathPresenceManager manager(nullptr, 1h);
    QSignalSpy published(&manager.statusTable(), &ObservableBase::changed);
    manager.init({device("D1", "path", dir->path()), device("D2", "edi", dir->filePath("gone")),
                  device("D3", "path", "   ")});
    awaitTask(manager.refresh());
    QCOMPARE(manager.watched().size(), 2);
    QCOMPARE(manager.statusTable().value().size(), 2);
    const qsizetype changes = published.size();

    manager.removeDevice("D1");
    QCOMPARE(published.size(), changes + 1);
    QVERIFY(!manager.statusTable().value().contains("D1"));
    QCOMPARE(manager.stateOf("D1"), PresenceState::unverified);
    manager.removeDevice("D1"); // nothing left to remove: nothing published
    QCOMPARE(published.size(), changes + 1);

    // A reload that blanks a path drops the device from the watch list; its last state stays.
    manager.init({device("D2", "edi", "  ")});
    QVERIFY(manager.watched().isEmpty());
    QCOMPARE(manager.stateOf("D2"), PresenceState::missing);

    manager.disposeAll();
    QVERIFY(manager.statusTable().value().isEmpty());
    QCOMPARE(manager.stateOf("D2"), PresenceState::unverified);
}

void TestPresence::destroyedDuringAPass()
{
    printers.listDelay = 30ms;
    ScopedSeam<PrinterService> seam(&printers);
    auto manager = std::make_unique<PathPresenceManager>(nullptr, 1h);
    Reports reports;
    reports.attach(*manager);
    manager->init({device("L1", "local", "x"), device("D1", "path", dir->path())});
    auto waiting = manager->refresh();
    QCOMPARE(printers.activeListings, 1);
    manager.reset();
    awaitTask(std::move(waiting)); // released, not left hanging
    QTRY_COMPARE(printers.activeListings, 0);
    QVERIFY(reports.events.isEmpty());
}

QTEST_GUILESS_MAIN(TestPresence)
#include "tst_presence.moc"
