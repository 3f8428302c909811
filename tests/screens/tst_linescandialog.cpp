#include "ProberTestKit.h"
#include "platform/fake/FakeRfcommChannel.h"
#include "screens/LineScanDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Kind = ShopLines::Kind;

namespace {

const QString kBtLine = u"bt:AA:BB:CC:DD:EE:FF"_s;

QString shownText(QWidget &dialog, const QString &name)
{
    auto *label = dialog.findChild<QLabel *>(name);
    return label && label->isVisibleTo(&dialog) ? label->text() : QString();
}

bool shown(QWidget &dialog, const QString &name)
{
    auto *widget = dialog.findChild<QWidget *>(name);
    return widget && widget->isVisibleTo(&dialog);
}

QList<QWidget *> rows(QWidget &dialog) { return dialog.findChildren<QWidget *>(u"resultRow"_s); }

QString rowText(QWidget *row, const QString &name) { return row->findChild<QLabel *>(name)->text(); }

// A scan that holds still: a Datecs X printer on /dev/ttyUSB0 is found at once, then the
// attempt on a silent Bluetooth channel waits for a minute, so only Stop or Add ends it.
struct HeldScan
{
    ShopLines shop;
    FakeRfcommChannel channel;
    std::unique_ptr<LineScanDialog> dialog;

    HeldScan()
    {
        shop.put(u"/dev/ttyUSB0"_s, Kind::datecsX, 115200);
        channel.autoAnswer = [](const FakeRfcommChannel::Request &) {
            return std::optional<RfcommChannel::Reply>(RfcommChannel::Reply{true, true, {}});
        };
        Seam<RfcommChannel>::override(&channel);
        ProberTimings timings = testProberTimings();
        timings.bluetoothWait = 1min;
        dialog = std::make_unique<LineScanDialog>(QStringList{u"/dev/ttyUSB0"_s, kBtLine}, QSet<QString>(), timings);
        dialog->show();
    }
    ~HeldScan()
    {
        dialog.reset();
        Seam<RfcommChannel>::override(nullptr);
    }

    // Waits until the printer was found and the channel's first attempt is under way.
    bool held()
    {
        return QTest::qWaitFor([this] { return dialog->lastStep() && dialog->lastStep()->port == kBtLine; }, 5000) &&
               dialog->results().size() == 1;
    }
    QString lastRequest() const { return channel.requests.isEmpty() ? QString() : channel.requests.last().method; }
};

} // namespace

class TestLineScanDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stepText_data();
    void stepText();
    void opensScanningAndShowsWhatItFinds();
    void stopKeepsResultsAndRescanStartsOver();
    void scanWithoutAnswer();
    void unrecognisedDeviceHasNoAdd();
    void addStopsFirstThenClosesWithTheDevice();
    void onlyAddClosesWhileScanning();
};

void TestLineScanDialog::stepText_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("text");

    QTest::newRow("datecsX") << u"/dev/ttyUSB0"_s << 115200 << u"datecsX"_s
                             << u"/dev/ttyUSB0  ·  115200  ·  Datecs X/XM    4/42"_s;
    QTest::newRow("datecs") << u"COM3"_s << 9600 << u"datecs"_s << u"COM3  ·  9600  ·  Datecs (classic)    4/42"_s;
    QTest::newRow("tremol") << u"COM3"_s << 19200 << u"tremol"_s << u"COM3  ·  19200  ·  Tremol    4/42"_s;
    QTest::newRow("pay_terminal") << u"COM3"_s << 57600 << u"pay_terminal"_s
                                  << u"COM3  ·  57600  ·  Pay Terminal    4/42"_s;
    QTest::newRow("printec") << u"COM3"_s << 2400 << u"printec"_s << u"COM3  ·  2400  ·  Printec ECR (DSK)    4/42"_s;
    QTest::newRow("other protocol") << u"COM3"_s << 2400 << u"daisy"_s << u"COM3  ·  2400  ·  daisy    4/42"_s;
    QTest::newRow("Bluetooth channel") << kBtLine << 115200 << u"tremol"_s
                                       << u"AA:BB:CC:DD:EE:FF (Bluetooth)  ·  115200  ·  Tremol    4/42"_s;
}

void TestLineScanDialog::stepText()
{
    QFETCH(QString, port);
    QFETCH(int, baudRate);
    QFETCH(QString, protocol);
    QFETCH(QString, text);
    QCOMPARE(LineScanDialog::stepText(ProbeStep{3, 42, port, baudRate, protocol}), text);
}

void TestLineScanDialog::opensScanningAndShowsWhatItFinds()
{
    HeldScan scan;
    LineScanDialog &dialog = *scan.dialog;
    // Before the first attempt.
    QVERIFY(dialog.isScanning());
    QCOMPARE(shownText(dialog, u"stepText"_s), u"Starting…"_s);
    QCOMPARE(dialog.findChild<QProgressBar *>(u"scanProgress"_s)->maximum(), 0);
    QVERIFY(shown(dialog, u"stopButton"_s));
    QVERIFY(!shown(dialog, u"rescanButton"_s) && !shown(dialog, u"closeButton"_s));
    QVERIFY(!shown(dialog, u"skippedText"_s) && !shown(dialog, u"emptyText"_s) && !shown(dialog, u"stoppedText"_s));

    QVERIFY(scan.held());
    // Two lines make 42 attempts; the printer's line went after one, the channel has one speed.
    const ProbeStep step = *dialog.lastStep();
    QCOMPARE(step.index, 1);
    QCOMPARE(step.total, 22);
    QCOMPARE(shownText(dialog, u"stepText"_s), LineScanDialog::stepText(step));
    auto *progress = dialog.findChild<QProgressBar *>(u"scanProgress"_s);
    QCOMPARE(progress->value(), 1);
    QCOMPARE(progress->maximum(), 22);

    QCOMPARE(rows(dialog).size(), 1);
    QWidget *row = rows(dialog).first();
    QCOMPARE(rowText(row, u"resultTitle"_s), u"FP-700MX"_s);
    QCOMPARE(rowText(row, u"resultSubtitle"_s), u"/dev/ttyUSB0  ·  115200 baud  ·  Datecs X/XM"_s);
    QVERIFY(row->findChild<QPushButton *>(u"addButton"_s));
}

void TestLineScanDialog::stopKeepsResultsAndRescanStartsOver()
{
    HeldScan scan;
    LineScanDialog &dialog = *scan.dialog;
    QVERIFY(scan.held());
    QCOMPARE(scan.lastRequest(), u"write"_s);

    QSignalSpy ended(&dialog, &LineScanDialog::scanEnded);
    dialog.findChild<QPushButton *>(u"stopButton"_s)->click();
    QCOMPARE(scan.lastRequest(), u"close"_s); // the channel closes at once
    QVERIFY(ended.wait());
    QVERIFY(!dialog.isScanning());
    QCOMPARE(shownText(dialog, u"stoppedText"_s), u"Stopped."_s);
    QVERIFY(!shown(dialog, u"emptyText"_s));
    QCOMPARE(rows(dialog).size(), 1);
    QVERIFY(!shown(dialog, u"stopButton"_s) && !shown(dialog, u"scanProgress"_s));
    QVERIFY(shown(dialog, u"rescanButton"_s) && shown(dialog, u"closeButton"_s));

    dialog.findChild<QPushButton *>(u"rescanButton"_s)->click();
    QVERIFY(dialog.isScanning());
    QVERIFY(!dialog.lastStep());
    QVERIFY(rows(dialog).isEmpty());
    QVERIFY(dialog.results().isEmpty());
    QCOMPARE(shownText(dialog, u"stepText"_s), u"Starting…"_s);
    QVERIFY(!shown(dialog, u"stoppedText"_s));
    QVERIFY(scan.held()); // the same printer, found again
}

void TestLineScanDialog::scanWithoutAnswer()
{
    ShopLines shop;
    shop.put(u"/dev/ttyS0"_s, Kind::silent, 9600);
    const QSet<QString> used{u"/dev/ttyUSB0"_s, u"/dev/ttyUSB1"_s, u"COM7"_s};
    LineScanDialog dialog({u"/dev/ttyS0"_s, u"/dev/ttyUSB0"_s}, used, testProberTimings());
    QCOMPARE(shownText(dialog, u"skippedText"_s), u"3 line(s) skipped — already in use."_s);
    QSignalSpy ended(&dialog, &LineScanDialog::scanEnded);
    QVERIFY(ended.wait(15000));
    QCOMPARE(dialog.lastStep()->index + 1, DeviceProber::attemptsPerLine());
    QCOMPARE(shownText(dialog, u"emptyText"_s), u"No devices answered on any free serial line."_s);
    QVERIFY(!shown(dialog, u"stoppedText"_s));
    QCOMPARE(shownText(dialog, u"skippedText"_s), u"3 line(s) skipped — already in use."_s);
    QCOMPARE(shop.backend.line(u"/dev/ttyUSB0"_s).constructs, 0);
}

void TestLineScanDialog::unrecognisedDeviceHasNoAdd()
{
    ShopLines shop;
    shop.put(u"/dev/ttyUSB3"_s, Kind::garbage, 115200);
    LineScanDialog dialog({u"/dev/ttyUSB3"_s}, {}, testProberTimings());
    QSignalSpy ended(&dialog, &LineScanDialog::scanEnded);
    QVERIFY(ended.wait(10000));
    QCOMPARE(rows(dialog).size(), 1);
    QWidget *row = rows(dialog).first();
    QCOMPARE(rowText(row, u"resultTitle"_s), u"Something on /dev/ttyUSB3"_s);
    QCOMPARE(rowText(row, u"resultSubtitle"_s),
             u"answered at 115200 baud but was not recognised (wrong protocol, or unsupported device)"_s);
    QVERIFY(!row->findChild<QPushButton *>(u"addButton"_s));
    QVERIFY(!shown(dialog, u"emptyText"_s));
}

void TestLineScanDialog::addStopsFirstThenClosesWithTheDevice()
{
    HeldScan scan;
    LineScanDialog &dialog = *scan.dialog;
    QVERIFY(scan.held());
    QSignalSpy finished(&dialog, &QDialog::finished);
    rows(dialog).first()->findChild<QPushButton *>(u"addButton"_s)->click();
    QCOMPARE(scan.lastRequest(), u"close"_s);
    QVERIFY(finished.wait());
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QVERIFY(!dialog.isScanning());
    const ProbeResult expected{u"/dev/ttyUSB0"_s, 115200, u"datecsX"_s, u"FP-700MX"_s};
    QCOMPARE(dialog.chosen(), std::optional<ProbeResult>(expected));
    QVERIFY(!scan.shop.backend.line(u"/dev/ttyUSB0"_s).open);
}

void TestLineScanDialog::onlyAddClosesWhileScanning()
{
    HeldScan scan;
    LineScanDialog &dialog = *scan.dialog;
    QVERIFY(scan.held());
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    dialog.reject();
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.isScanning());
    QCOMPARE(finished.size(), 0);

    QSignalSpy ended(&dialog, &LineScanDialog::scanEnded);
    dialog.findChild<QPushButton *>(u"stopButton"_s)->click();
    QVERIFY(ended.wait());
    dialog.findChild<QPushButton *>(u"closeButton"_s)->click();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
    QVERIFY(!dialog.chosen());
}

QTEST_MAIN(TestLineScanDialog)
#include "tst_linescandialog.moc"
