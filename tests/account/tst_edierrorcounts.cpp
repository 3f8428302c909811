// The home screen's EDI error figures: the per-device counts kept in step with a real store's
// errors table, and the device the progress popup's refused link opens.

#include "TempEnvironment.h"

#include "account/EdiErrorCounts.h"
#include "account/EdiPopupDevice.h"
#include "edi/EdiFolderWatcher.h"
#include "store/DatabaseService.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString kDomain = u"shop.example"_s;

EdiError failure(const QString &serial, const QString &path)
{
    EdiError error;
    error.at = QDateTime::currentDateTime();
    error.serial = serial;
    error.file = path.section(u'/', -1);
    error.path = path;
    error.attempts = 1;
    error.refused = true;
    error.message = u"Unknown partner"_s;
    return error;
}

QString describe(const QMap<QString, int> &counts)
{
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(u"%1=%2"_s.arg(it.key()).arg(it.value()));
    return parts.join(u',');
}

} // namespace

class TestEdiErrorCounts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void countsFollowTheStore_data();
    void countsFollowTheStore();
    void popupDevice_data();
    void popupDevice();

private:
    std::unique_ptr<TempEnvironment> env;
};

void TestEdiErrorCounts::init()
{
    env = std::make_unique<TempEnvironment>();
}

void TestEdiErrorCounts::cleanup()
{
    DatabaseService::closeSharedConnection();
    env.reset();
}

void TestEdiErrorCounts::countsFollowTheStore_data()
{
    // Steps: "error SERIAL PATH" (a failure), "resolve SERIAL PATH" (that file went through),
    // "stale SERIAL PATH" (a row left by an earlier run, written to the store directly) and
    // "clear" (the start of a run).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("storedOfE1");

    QTest::newRow("every failure counts") << QStringList{u"error E1 /in/a.xml"_s, u"error E1 /in/a.xml"_s,
                                                         u"error E1 /in/b.xml"_s}
                                          << u"E1=3"_s << 3 << 3;
    QTest::newRow("a resolution drops every error of that file")
        << QStringList{u"error E1 /in/a.xml"_s, u"error E1 /in/a.xml"_s, u"error E1 /in/b.xml"_s,
                       u"resolve E1 /in/a.xml"_s}
        << u"E1=1"_s << 4 << 1;
    QTest::newRow("the last resolution removes the device")
        << QStringList{u"error E1 /in/a.xml"_s, u"resolve E1 /in/a.xml"_s} << QString() << 2 << 0;
    QTest::newRow("a clean file's resolution announces nothing")
        << QStringList{u"error E1 /in/a.xml"_s, u"resolve E1 /in/b.xml"_s} << u"E1=1"_s << 1 << 1;
    QTest::newRow("devices sharing a folder are counted apart")
        << QStringList{u"error E1 /in/a.xml"_s, u"error E2 /in/a.xml"_s, u"resolve E2 /in/a.xml"_s}
        << u"E1=1"_s << 3 << 1;
    QTest::newRow("errors of an earlier run are cleared, not uncounted")
        << QStringList{u"stale E1 /in/a.xml"_s, u"clear"_s, u"resolve E1 /in/a.xml"_s, u"error E1 /in/b.xml"_s}
        << u"E1=1"_s << 1 << 1;
    QTest::newRow("a resolution before any failure announces nothing")
        << QStringList{u"resolve E1 /in/a.xml"_s} << QString() << 0 << 0;
}

void TestEdiErrorCounts::countsFollowTheStore()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, counts);
    QFETCH(int, changes);
    QFETCH(int, storedOfE1);

    DatabaseService db(kDomain);
    EdiErrorCounts errors(db);
    QSignalSpy changed(&errors, &ObservableBase::changed);
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        if (words.first() == u"clear")
            errors.clearStored();
        else if (words.first() == u"error")
            errors.store(failure(words.at(1), words.at(2)));
        else if (words.first() == u"resolve")
            errors.resolve(words.at(1), words.at(2));
        else if (words.first() == u"stale")
            db.insertEdiError(QDateTime::currentDateTime(), 1, QString(), u"a.xml"_s, words.at(2), u"old"_s, true,
                              words.at(1));
        else
            QFAIL(qPrintable(u"unknown step "_s + step));
    }

    QCOMPARE(describe(errors.value()), counts);
    QCOMPARE(changed.size(), changes);
    QCOMPARE(db.loadEdiErrors(u"E1"_s).size(), storedOfE1);
}

void TestEdiErrorCounts::popupDevice_data()
{
    // Results: "SERIAL ok|failed SECONDS" (the last outcome of a device, SECONDS after a fixed
    // moment); devices: the account's serial ids; expected: the chosen serial, empty for none.
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("expected");

    const QStringList both{u"E1"_s, u"E2"_s};
    QTest::newRow("no results") << QStringList() << both << QString();
    QTest::newRow("only successes") << QStringList{u"E1 ok 10"_s, u"E2 ok 20"_s} << both << QString();
    QTest::newRow("the one failure") << QStringList{u"E1 ok 30"_s, u"E2 failed 10"_s} << both << u"E2"_s;
    QTest::newRow("the latest failure") << QStringList{u"E1 failed 20"_s, u"E2 failed 10"_s} << both << u"E1"_s;
    QTest::newRow("a newer success is no failure")
        << QStringList{u"E1 failed 10"_s, u"E2 ok 30"_s} << both << u"E1"_s;
    QTest::newRow("a tie goes to the first") << QStringList{u"E2 failed 10"_s, u"E1 failed 10"_s} << both << u"E1"_s;
    QTest::newRow("the latest failure's device is gone")
        << QStringList{u"E1 failed 10"_s, u"E3 failed 50"_s} << both << QString();
}

void TestEdiErrorCounts::popupDevice()
{
    QFETCH(QStringList, results);
    QFETCH(QStringList, devices);
    QFETCH(QString, expected);

    const QDateTime base(QDate(2026, 3, 2), QTime(9, 0));
    EdiLastResults last;
    for (const QString &line : results) {
        const QStringList words = line.split(u' ');
        EdiLastResult result;
        result.file = u"order.xml"_s;
        result.ok = words.at(1) == u"ok";
        result.at = base.addSecs(words.at(2).toInt());
        last.insert(words.at(0), result);
    }
    QList<DeviceRecord> records;
    for (const QString &serial : devices)
        records.append(DeviceRecord{{u"serial_id"_s, serial}, {u"device_type"_s, u"edi"_s}});

    const std::optional<DeviceRecord> chosen = EdiPopupDevice::choose(last, records);
    QCOMPARE(chosen ? chosen->value(u"serial_id"_s).toString() : QString(), expected);
    if (chosen)
        QCOMPARE(chosen->value(u"device_type"_s).toString(), u"edi"_s);
}

QTEST_GUILESS_MAIN(TestEdiErrorCounts)
#include "tst_edierrorcounts.moc"
