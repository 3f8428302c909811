// The bridge under a link that keeps breaking: a logged-in home controller, the real TLS service
// emulator and eight emulated printers on loopback TCP. The service sends a stream of Asks while
// its connection is cut and stalled at moments drawn from a seeded generator; the seed is printed
// so that a failing run can be replayed (QUILLMARSH_CHAOS_SEED). QUILLMARSH_CHAOS_ASKS sets the
// number of Asks (default 10,000).
//
// What must hold:
// - no Ask is answered twice;
// - every Ask the bridge took is finished exactly once, and every answer it wrote on a connection
//   reaches the service unless that connection was cut with the answer still on its way: on each
//   connection the service receives the bridge's answers in the order written, with nothing
//   missing in between, and on the last connection all of them (an answer due while no
//   connection is open is lost by design);
// - each printer receives the command of every Ask the bridge took once, in the order sent;
// - the bridge ends with every printer announced once on the last connection, and none withdrawn.

#include "ConsoleCapture.h"
#include "EmulatorServer.h"
#include "FiscalEmulators.h"
#include "SocketTestKit.h"
#include "TempEnvironment.h"

#include "logging/DebugPrint.h"
#include "account/HomeController.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

using namespace SocketTestKit;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString kUser = u"shop"_s;
const QString kPass = u"chaos-pass"_s;
constexpr int kDevices = 8;
constexpr int kAskCmd = 0x30;
constexpr int kInFlightPerDevice = 3;

struct Printer
{
    QString serial;
    bool x = false;
    std::unique_ptr<EmulatorServer> server;
    std::set<QString> outstanding; // Asks sent on the current connection, not answered yet
};

// The Ask numbers a printer received, in order: the data of every command that came from an Ask
// ("A{n}"); keep-alive probes carry none. The bridge keeps one connection to each printer.
QList<int> askNumbersReceived(const Printer &printer)
{
    QList<int> numbers;
    if (auto *emulator = qobject_cast<DatecsEmulator *>(printer.server->latest()))
        for (const DatecsEmulator::Request &request : emulator->requests)
            if (request.data.startsWith('A'))
                numbers.append(request.data.mid(1).toInt());
    return numbers;
}

} // namespace

class TestChaos : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void asksSurviveCutsAndStalls();
};

void TestChaos::initTestCase()
{
    QString error;
    const TestCertificates *certs = certificates(&error);
    QVERIFY2(certs, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certs->caFile.toLocal8Bit());
}

void TestChaos::asksSurviveCutsAndStalls()
{
    const quint32 seed = qEnvironmentVariableIsSet("QUILLMARSH_CHAOS_SEED")
                             ? quint32(qEnvironmentVariableIntValue("QUILLMARSH_CHAOS_SEED"))
                             : QRandomGenerator::system()->generate();
    const int total = qEnvironmentVariableIsSet("QUILLMARSH_CHAOS_ASKS")
                          ? qEnvironmentVariableIntValue("QUILLMARSH_CHAOS_ASKS")
                          : 10'000;
    std::printf("chaos seed %u, %d Asks (replay with QUILLMARSH_CHAOS_SEED=%u)\n", seed, total, seed);
    std::fflush(stdout);
    QRandomGenerator random(seed);

    TempEnvironment env;
    FakeConnectivity connectivity;
    ScopedSeam<Connectivity> scopedConnectivity(&connectivity);
    ServiceEmulator service(certificates()->serverConfiguration());
    QVERIFY2(service.listen(), qPrintable(service.errorString()));
    auto credentials = std::make_shared<CredentialService>();
    credentials->init();
    credentials->save(service.domain(), kPass, kUser);

    std::vector<Printer> printers(kDevices);
    QHash<QString, Printer *> bySerial;
    for (int i = 0; i < kDevices; ++i) {
        Printer &printer = printers[size_t(i)];
        printer.serial = u"CHAOS-%1"_s.arg(i);
        printer.x = i % 2 == 0;
        const bool x = printer.x;
        printer.server = std::make_unique<EmulatorServer>(x ? DeviceKind::datecsX : DeviceKind::datecs, [x] {
            auto emulator = std::make_unique<DatecsEmulator>(x);
            emulator->answers.insert(kAskCmd, {QByteArray("OK"), {}});
            return std::unique_ptr<DeviceEmulator>(std::move(emulator));
        });
        QVERIFY(printer.server->listen());
        bySerial.insert(printer.serial, &printer);
        DatabaseService(service.domain())
            .insertDevice({{u"serial_id"_s, printer.serial},
                           {u"device_type"_s, u"serial"_s},
                           {u"vendor"_s, u"datecs"_s},
                           {u"datecs_x"_s, x},
                           {u"is_active"_s, true},
                           {u"printer_name"_s, printer.serial},
                           {u"raw_path"_s, u"tcp:127.0.0.1:%1"_s.arg(printer.server->port())}});
    }

    // Everything the bridge logs, and the test's own marks between its lines, in one order.
    ConsoleCapture console;

    // The service side: which connection is current and has seen its login, the answers it got
    // per connection in order, and how many times each Ask was answered.
    int current = 0;
    bool loggedIn = false;
    int cuts = 0;
    int stalls = 0;
    std::map<int, QStringList> answersOn;
    QHash<QString, int> answerCount;
    QHash<QString, int> askNumber; // Ask id -> its number n ("A{n}" in its data)
    QHash<QString, QString> askSerial;
    int sent = 0;
    int nextCutAt = int(random.bounded(20, 400));
    int nextStallAt = int(random.bounded(20, 400));
    bool chaosPending = false;
    // Asks start once every printer is announced: before that a link may not be up yet, and the
    // bridge would answer without the printer ever seeing the command.
    QSet<QString> announced;

    connect(&service, &ServiceEmulator::connectionOpened, this, [&](int connection) {
        debugPrint(u"[Chaos] opened %1"_s.arg(connection));
        current = connection;
        loggedIn = false;
        for (Printer &printer : printers)
            printer.outstanding.clear();
    });

    std::function<void()> topUp = [&] {
        if (!loggedIn || service.openConnections() == 0 || announced.size() < kDevices)
            return;
        for (Printer &printer : printers) {
            while (sent < total && int(printer.outstanding.size()) < kInFlightPerDevice) {
                const QString id = u"S%1"_s.arg(sent + 1);
                const QJsonObject data{{u"serial"_s, printer.serial},
                                       {u"command"_s, u"ask"_s},
                                       {u"cmd"_s, kAskCmd},
                                       {u"data"_s, QString::fromLatin1(("A" + QByteArray::number(sent)).toBase64())}};
                if (!service.sendFrame({{u"id"_s, id}, {u"event"_s, u"ask"_s}, {u"data"_s, data}}))
                    return;
                askNumber.insert(id, sent);
                askSerial.insert(id, printer.serial);
                printer.outstanding.insert(id);
                ++sent;
            }
        }
    };

    const auto chaos = [&] {
        if (chaosPending || sent >= total)
            return;
        if (sent >= nextCutAt) {
            chaosPending = true;
            // Somewhere in the middle of the traffic, not right at a send.
            QTimer::singleShot(int(random.bounded(0, 25)), this, [&] {
                chaosPending = false;
                debugPrint(u"[Chaos] cut %1"_s.arg(current));
                ++cuts;
                loggedIn = false;
                service.dropConnections();
                nextCutAt = sent + int(random.bounded(20, 600));
            });
        } else if (sent >= nextStallAt) {
            chaosPending = true;
            ++stalls;
            service.setStalled(true);
            QTimer::singleShot(int(random.bounded(5, 120)), this, [&] {
                service.setStalled(false);
                chaosPending = false;
                nextStallAt = sent + int(random.bounded(20, 600));
            });
        }
    };

    connect(&service, &ServiceEmulator::frameReceived, this, [&](const QString &event) {
        const ServiceEmulator::Frame &frame = service.frames().constLast();
        if (event == u"login" && frame.connection == current) {
            loggedIn = true;
        } else if (event == u"register") {
            announced.insert(frame.data().value(u"serial"_s).toString());
        } else if (event == u"ack") {
            answersOn[frame.connection].append(frame.id());
            ++answerCount[frame.id()];
            const QString serial = frame.data().value(u"serial"_s).toString();
            if (Printer *printer = bySerial.value(serial))
                printer->outstanding.erase(frame.id());
        }
        topUp();
        chaos();
    });
    QTimer pump;
    connect(&pump, &QTimer::timeout, this, [&] {
        topUp();
        chaos();
    });
    pump.start(5);

    HomeTimings timings = testHomeTimings();
    // Long enough that a printer never misses a probe under load: printers stay up all along.
    timings.executor.replyTimeout = 10s;
    timings.executor.keepAliveTick = 500ms;
    HomeController home(credentials, Login{service.domain(), kUser, kPass}, timings);
    home.initState();

    QElapsedTimer clock;
    clock.start();
    // Bridge side, from its log: the Asks it took, how each one finished, and the answers it wrote
    // while a connection of the service was current (between "opened" and the next "cut").
    QHash<QString, int> taken;
    QHash<QString, int> finished;
    std::map<int, QStringList> writtenOn;
    static const QRegularExpression takenLine(u"^\\[Socket\\] ASK (\\S+) serial="_s);
    static const QRegularExpression finishedLine(u"^\\[Socket\\] ASK (\\S+) (→ ack status=|handler error: )"_s);
    static const QRegularExpression lostLine(u"^\\[Socket\\] Cannot ack (\\S+) — socket closed"_s);
    const auto readLog = [&] {
        taken.clear();
        finished.clear();
        writtenOn.clear();
        int on = 0; // the service's current connection, 0 after a cut
        QString lastFinished;
        int lastOn = 0;
        for (const QString &line : std::as_const(console.lines)) {
            if (line.startsWith(u"[Chaos] opened "_s)) {
                on = line.mid(15).toInt();
            } else if (line.startsWith(u"[Chaos] cut "_s)) {
                on = 0;
            } else if (const QRegularExpressionMatch m = takenLine.match(line); m.hasMatch()) {
                ++taken[m.captured(1)];
            } else if (const QRegularExpressionMatch m = finishedLine.match(line); m.hasMatch()) {
                ++finished[m.captured(1)];
                lastFinished = m.captured(1);
                lastOn = on;
                // Written unless the next line says the socket was closed (see below).
                writtenOn[on].append(lastFinished);
            } else if (const QRegularExpressionMatch m = lostLine.match(line); m.hasMatch()) {
                if (m.captured(1) == lastFinished && !writtenOn[lastOn].isEmpty()
                    && writtenOn[lastOn].constLast() == lastFinished)
                    writtenOn[lastOn].removeLast();
            }
        }
    };

    // An answer the bridge wrote after a cut but before this thread heard of the next connection
    // (the service tells it across threads) is logged as written on none: it is lost with the old
    // socket or arrives first on the new one. How many of a connection's first answers are such.
    const auto leadingFromNone = [&](const QStringList &received, const QStringList &written) {
        const QStringList none = writtenOn.count(0) ? writtenOn.at(0) : QStringList();
        qsizetype n = 0;
        while (n < received.size() && none.contains(received.at(n)) && !written.contains(received.at(n)))
            ++n;
        return n;
    };

    // The run: every Ask sent, then the link left alone until the bridge has finished and
    // answered everything it took, and announced every printer on the last connection.
    const auto allAnnounced = [&] {
        QSet<QString> registered;
        for (const ServiceEmulator::Frame &frame : service.framesOf(u"register"_s))
            if (frame.connection == current)
                registered.insert(frame.data().value(u"serial"_s).toString());
        return registered.size() == kDevices;
    };
    const auto settled = [&] {
        if (sent < total || chaosPending || !loggedIn)
            return false;
        readLog();
        const QStringList &received = answersOn[current];
        return finished.size() == taken.size()
               && received.size() - leadingFromNone(received, writtenOn[current]) >= writtenOn[current].size()
               && allAnnounced();
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 240'000);
    pump.stop();
    const double seconds = double(clock.elapsed()) / 1000.0;
    readLog();

    // No Ask answered twice; nothing answered that the bridge did not take.
    int answered = 0;
    for (auto it = answerCount.cbegin(); it != answerCount.cend(); ++it) {
        QVERIFY2(it.value() == 1, qPrintable(u"%1 answered %2 times"_s.arg(it.key()).arg(it.value())));
        QVERIFY2(taken.contains(it.key()), qPrintable(it.key()));
        ++answered;
    }
    // Every Ask taken is finished once.
    for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
        QVERIFY2(it.value() == 1, qPrintable(u"%1 taken %2 times"_s.arg(it.key()).arg(it.value())));
        QVERIFY2(finished.value(it.key()) == 1, qPrintable(u"%1 finished %2 times"_s.arg(it.key()).arg(finished.value(it.key()))));
    }
    // Per connection, the answers arrive in the order written and only the tail of a cut one is lost.
    int lostInFlight = 0;
    for (const auto &[connection, written] : writtenOn) {
        if (connection == 0) {
            lostInFlight += int(written.size());
            continue;
        }
        const QStringList all = answersOn[connection];
        const qsizetype early = leadingFromNone(all, written);
        lostInFlight -= int(early);
        const QStringList received = all.mid(early);
        QVERIFY2(received.size() <= written.size() && written.mid(0, received.size()) == received,
                 qPrintable(u"connection %1: written %2, received %3"_s.arg(connection)
                                .arg(written.join(u' ').left(400), received.join(u' ').left(400))));
        if (connection == current)
            QCOMPARE(received.size(), written.size());
        lostInFlight += int(written.size() - received.size());
    }
    for (const auto &[connection, received] : answersOn)
        QVERIFY2(writtenOn.count(connection) || leadingFromNone(received, {}) == received.size(),
                 qPrintable(u"answers on connection %1 nobody wrote"_s.arg(connection)));

    // Each printer got every Ask the bridge took for it, once and in the order sent.
    for (const Printer &printer : printers) {
        QCOMPARE(printer.server->connectionsAccepted(), 1);
        QList<int> expected;
        for (auto it = taken.cbegin(); it != taken.cend(); ++it)
            if (askSerial.value(it.key()) == printer.serial)
                expected.append(askNumber.value(it.key()));
        std::sort(expected.begin(), expected.end());
        QCOMPARE(askNumbersReceived(printer), expected);
    }

    // Announced once on the last connection, never withdrawn.
    QVERIFY(service.framesOf(u"unregister"_s).isEmpty());
    for (const Printer &printer : printers) {
        int registers = 0;
        for (const ServiceEmulator::Frame &frame : service.framesOf(u"register"_s))
            registers += frame.connection == current && frame.data().value(u"serial"_s) == printer.serial;
        QCOMPARE(registers, 1);
    }

    std::printf("chaos: %d Asks sent, %d taken by the bridge, %d answered, %d answers lost in flight at a cut, "
          "%d lost while no connection was open; %d cuts, %d stalls, %d connections; %.1f s\n",
          sent, int(taken.size()), answered, lostInFlight,
          int(console.lines.filter(lostLine).size()), cuts, stalls, current, seconds);
    std::fflush(stdout);
    home.dispose();
    DatabaseService::closeSharedConnection();
}

QTEST_GUILESS_MAIN(TestChaos)
#include "tst_chaos.moc"
