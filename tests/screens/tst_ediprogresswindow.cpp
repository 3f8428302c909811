// The EDI progress popup's window: where it goes, what it shows of a state, when it ends, and
// what its clicks do. The state file is real (a temporary support directory); the clock is moved
// by hand.

#include "TempEnvironment.h"
#include "edi/EdiProgressPopup.h"
#include "screens/EdiProgressWindow.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QtTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::optional<QRectF>)
Q_DECLARE_METATYPE(EdiBatchProgress)

namespace {
void writeState(const EdiBatchProgress &p, qint64 seq, qint64 at)
{
    QVERIFY(!EdiProgressPopup::writeAtomically(EdiProgressPopup::stateFile(),
                                               EdiProgressPopup::encode(p, seq, at).toJson()));
}

qint64 pidIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toLongLong() : 0;
}
} // namespace

class TestEdiProgressWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void position_data();
    void position();
    void showsTheState_data();
    void showsTheState();
    void endsWhenItsTimeIsUp_data();
    void endsWhenItsTimeIsUp();
    void timedOnItsOwnClockFromWhatItSawChange();
    void refusedLinkAsksForTheListAndEnds();
    void clickAnywhereEndsWithoutARequest();

private:
    EdiProgressWindow *open(const std::optional<EdiProgressState> &first = EdiProgressPopup::readState());

    std::unique_ptr<TempEnvironment> env;
    std::unique_ptr<EdiProgressWindow> window;
    qint64 clock = 1'700'000'000'000;
    int quits = 0;
};

void TestEdiProgressWindow::init()
{
    env = std::make_unique<TempEnvironment>();
    quits = 0;
}

void TestEdiProgressWindow::cleanup()
{
    window.reset();
    env.reset();
}

EdiProgressWindow *TestEdiProgressWindow::open(const std::optional<EdiProgressState> &first)
{
    window = std::make_unique<EdiProgressWindow>();
    window->now = [this] { return clock; };
    window->wallClock = [this] { return clock; };
    window->onQuit = [this] { ++quits; };
    window->begin(first);
    window->show();
    return window.get();
}

void TestEdiProgressWindow::position_data()
{
    QTest::addColumn<std::optional<QRectF>>("anchor");
    QTest::addColumn<QRect>("work");
    QTest::addColumn<QPoint>("corner");
    const QRect screen(0, 0, 1920, 1080);
    QTest::newRow("taskbar at the bottom") << std::optional<QRectF>() << QRect(0, 0, 1920, 1040) << QPoint(1532, 914);
    QTest::newRow("taskbar at the top") << std::optional<QRectF>() << QRect(0, 40, 1920, 1040) << QPoint(1532, 48);
    QTest::newRow("no taskbar") << std::optional<QRectF>() << screen << QPoint(1532, 8);
    QTest::newRow("tray icon at the bottom right")
        << std::optional<QRectF>(QRectF(1800, 1048, 24, 24)) << QRect(0, 0, 1920, 1040) << QPoint(1532, 914);
    QTest::newRow("tray icon in the middle of the bottom")
        << std::optional<QRectF>(QRectF(900, 1000, 24, 24)) << QRect(0, 0, 1920, 1040) << QPoint(722, 874);
    QTest::newRow("tray icon at the top left")
        << std::optional<QRectF>(QRectF(10, 4, 24, 24)) << QRect(0, 32, 1920, 1048) << QPoint(8, 40);
    QTest::newRow("tray icon at the top, real-valued")
        << std::optional<QRectF>(QRectF(1000.4, 40.2, 20.5, 20.5)) << screen << QPoint(821, 69);
}

void TestEdiProgressWindow::position()
{
    QFETCH(std::optional<QRectF>, anchor);
    QFETCH(QRect, work);
    QFETCH(QPoint, corner);
    QCOMPARE(EdiProgressWindow::_position(anchor, work, QRect(0, 0, 1920, 1080)), corner);
}

void TestEdiProgressWindow::showsTheState_data()
{
    QTest::addColumn<EdiBatchProgress>("batch");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("file");   // empty: no file row
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("refused"); // the plain text, or the link's
    QTest::addColumn<bool>("link");
    QTest::addColumn<QColor>("bar");
    const QColor amber(0xFA, 0xA6, 0x1A), green(0x3B, 0xA5, 0x5D);
    QTest::newRow("opened") << EdiBatchProgress{1, 0, 0, false, false, {}, {}, {}} << u"EDI · Sending 0 of 1"_s << QString()
                            << u"0%"_s << u" 0 refused"_s << false << QColor();
    QTest::newRow("accepted, finished")
        << EdiBatchProgress{1, 1, 0, true, false, u"a.xml"_s, true, {}} << u"EDI · 1 file processed"_s << u"a.xml"_s
        << u"100%"_s << u" 0 refused"_s << false << green;
    QTest::newRow("refused with a long reason")
        << EdiBatchProgress{3, 1, 1, false, false, u"b.xml"_s, false,
                            u"The partner\n\n   with the GLN 4000000000000 is not known to this account, ask support"_s}
        << u"EDI · Sending 2 of 3"_s << u"b.xml — The partner with the GLN 4000000000000 is not known to this…"_s
        << u"67%"_s << u" 1 refused — details"_s << true << QColor();
    QTest::newRow("finished with refusals")
        << EdiBatchProgress{4, 2, 2, true, false, {}, {}, {}} << u"EDI · 4 files processed"_s << QString() << u"100%"_s
        << u" 2 refused — details"_s << true << amber;
}

void TestEdiProgressWindow::showsTheState()
{
    QFETCH(EdiBatchProgress, batch);
    QFETCH(QString, title);
    QFETCH(QString, file);
    QFETCH(QString, percent);
    QFETCH(QString, refused);
    QFETCH(bool, link);
    QFETCH(QColor, bar);
    writeState(batch, 1, clock);
    EdiProgressWindow *popup = open();
    QCOMPARE(popup->size(), QSize(380, 118));
    QVERIFY(popup->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(popup->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(popup->findChild<QLabel *>(u"ediTitle"_s)->text(), title);
    auto *fileLine = popup->findChild<QLabel *>(u"ediFile"_s);
    QCOMPARE(fileLine->isVisible(), !file.isEmpty());
    if (!file.isEmpty())
        QCOMPARE(fileLine->toolTip(), file);
    QCOMPARE(popup->findChild<QLabel *>(u"ediPercent"_s)->text(), percent);
    auto *linkLabel = popup->findChild<QLabel *>(u"ediRefusedLink"_s);
    auto *plain = popup->findChild<QLabel *>(u"ediRefused"_s);
    QCOMPARE(linkLabel->isVisible(), link);
    QCOMPARE(plain->isVisible(), !link);
    QCOMPARE((link ? linkLabel : plain)->text(), refused);
    if (bar.isValid()) {
        const QImage picture = popup->grab().toImage();
        const QWidget *barWidget = popup->findChild<QWidget *>(u"ediBar"_s);
        const QPoint middle = barWidget->mapTo(popup, barWidget->rect().center());
        QCOMPARE(picture.pixelColor(middle * picture.devicePixelRatio()).name(), bar.name());
    }
}

void TestEdiProgressWindow::endsWhenItsTimeIsUp_data()
{
    QTest::addColumn<int>("state");      // 0: none, 1: running, 2: finished
    QTest::addColumn<qint64>("writtenMs"); // the state's "at", from when the popup sees it
    QTest::addColumn<qint64>("staysMs");   // still open this long after the popup saw it
    QTest::addColumn<qint64>("endsMs");    // and ended by then
    const qint64 year = 365LL * 24 * 3600 * 1000;
    QTest::newRow("no state comes") << 0 << qint64(0) << qint64(15000) << qint64(15100);
    QTest::newRow("the bridge stops writing") << 1 << qint64(0) << qint64(60000) << qint64(60100);
    QTest::newRow("news already 50 s old") << 1 << qint64(-50000) << qint64(10000) << qint64(10100);
    QTest::newRow("news written far in the future") << 1 << 10 * year << qint64(60000) << qint64(60100);
    QTest::newRow("finished batch") << 2 << qint64(0) << qint64(6000) << qint64(6100);
    QTest::newRow("finished batch written in the future") << 2 << year << qint64(6000) << qint64(6100);
}

void TestEdiProgressWindow::endsWhenItsTimeIsUp()
{
    QFETCH(int, state);
    QFETCH(qint64, writtenMs);
    QFETCH(qint64, staysMs);
    QFETCH(qint64, endsMs);
    if (state > 0)
        writeState(EdiBatchProgress{2, 1, 0, state == 2, false, u"a.xml"_s, true, {}}, 5, clock + writtenMs);
    const qint64 start = clock;
    EdiProgressWindow *popup = open();
    // The popup's own lock goes with it; somebody else's stays.
    QVERIFY(!EdiProgressPopup::writeAtomically(EdiProgressPopup::lockFile(),
                                               QByteArray::number(QCoreApplication::applicationPid())));
    clock = start + staysMs;
    popup->tick();
    QCOMPARE(quits, 0);
    clock = start + endsMs;
    popup->tick();
    QCOMPARE(quits, 1);
    QVERIFY(!QFile::exists(EdiProgressPopup::lockFile()));
    popup->tick();
    QCOMPARE(quits, 1);
}

void TestEdiProgressWindow::timedOnItsOwnClockFromWhatItSawChange()
{
    writeState(EdiBatchProgress{3, 1, 0, false, false, u"a.xml"_s, true, {}}, 1, clock);
    qint64 wall = clock;
    window = std::make_unique<EdiProgressWindow>();
    window->now = [this] { return clock; };
    window->wallClock = [&wall] { return wall; };
    window->onQuit = [this] { ++quits; };
    window->begin(EdiProgressPopup::readState());

    // The time of day jumps back an hour: the popup's waits do not stretch.
    wall -= 3'600'000;
    clock += 50'000;
    window->tick();
    // News 50 s in, stamped by the same clock, an hour before the first: the silence counts
    // from here.
    writeState(EdiBatchProgress{3, 2, 0, false, false, u"b.xml"_s, true, {}}, 2, wall);
    window->tick();
    QCOMPARE(window->current()->seq, 2);
    clock += 60'000;
    window->tick();
    QCOMPARE(quits, 0);
    clock += 100;
    window->tick();
    QCOMPARE(quits, 1);
}

void TestEdiProgressWindow::refusedLinkAsksForTheListAndEnds()
{
    writeState(EdiBatchProgress{2, 1, 1, false, false, u"b.xml"_s, false, u"refused"_s}, 1, clock);
    EdiProgressWindow *popup = open();
    // News from the bridge comes in: the popup follows it; a damaged write in between changes nothing.
    writeState(EdiBatchProgress{2, 1, 1, true, false, {}, {}, {}}, 2, clock);
    popup->tick();
    QCOMPARE(popup->current()->seq, 2);
    QVERIFY(QFile(EdiProgressPopup::stateFile()).open(QIODevice::WriteOnly));
    popup->tick();
    QCOMPARE(popup->current()->seq, 2);
    QCOMPARE(popup->findChild<QLabel *>(u"ediTitle"_s)->text(), u"EDI · 2 files processed"_s);
    // Somebody else's lock (a popup that took over) stays.
    QVERIFY(!EdiProgressPopup::writeAtomically(EdiProgressPopup::lockFile(), "4242"));

    auto *link = popup->findChild<QLabel *>(u"ediRefusedLink"_s);
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(quits, 1);
    QCOMPARE(pidIn(EdiProgressPopup::openRequestFile()), QCoreApplication::applicationPid());
    QCOMPARE(pidIn(EdiProgressPopup::lockFile()), 4242);
}

void TestEdiProgressWindow::clickAnywhereEndsWithoutARequest()
{
    writeState(EdiBatchProgress{2, 1, 1, false, false, u"b.xml"_s, false, u"refused"_s}, 1, clock);
    EdiProgressWindow *popup = open();
    QTest::mouseClick(popup->findChild<QLabel *>(u"ediTitle"_s), Qt::LeftButton);
    QCOMPARE(quits, 1);
    QVERIFY(!QFile::exists(EdiProgressPopup::openRequestFile()));
}

QTEST_MAIN(TestEdiProgressWindow)
#include "tst_ediprogresswindow.moc"
