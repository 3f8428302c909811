// What the bridge adds to a command's round trip. A local TLS WebSocket service sends a steady
// stream of Asks through a logged-in home controller to Datecs X printers emulated on loopback
// TCP ports; every Ask's round trip is timed at the service, and the printer's own time (from the
// request reaching it to its answer leaving it) is taken off. The rest is the bridge: the
// WebSocket frames both ways, the executor's queue, framing and reply reading, and TCP.
//
//   bench_homecontroller [asks on 1 device] [asks per device on 32 devices] [one run only: 1-4]
//
// BENCH_TRACE=1 prints the bridge's log lines with the time since the start, to see where an Ask
// waits. BENCH_SLOW=<us> prints every Ask that added more than that, with when it left and how
// its time splits before and after the printer, to see whether slow Asks come in step with a timer.
//
// Four runs: one device back to back and with a steady stream; 32 devices with a steady stream
// (one Ask every 50 ms per device, well below what the bridge can take, so the figures are the
// bridge's own cost); and 32 devices back to back, for the throughput (there the figures include
// queueing). Each run is repeated without the bridge: a client on the bridge's thread sends the
// same frames straight to identical printers, which is what the wire itself costs; and once more
// through a bare relay on the bridge's thread, which only copies bytes between two sockets: what
// one more hop across the two threads costs on this machine, the least any bridge could add. The
// first Ask of every device is reported apart, beside its tenth.
#include "EmulatorServer.h"
#include "FiscalEmulators.h"
#include "ServiceEmulator.h"
#include "TempEnvironment.h"
#include "TestCertificates.h"

#include "executor/framing/Datecs.h"
#include "platform/EventDispatcherChoice.h"
#include "platform/HeapPadding.h"
#include "platform/fake/FakePlatform.h"
#include "account/HomeController.h"
#include "store/DatabaseService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Device
{
    QString serial;
    std::unique_ptr<EmulatorServer> server;
    std::atomic<qint64> requestAt{0}; // ns on the bench clock: the last request reached the printer
    std::atomic<qint64> answerAt{0};  // and its answer left
    qint64 askSentAt = 0;
    QString askId;
    int left = 0;
    // The direct client's side
    std::unique_ptr<QTcpSocket> socket;
    QByteArray received;
    int seq = 0;
};

// Every Ask's time, the printer's own time taken off, in microseconds.
struct Samples
{
    std::vector<double> added;     // from each device's second Ask on
    std::vector<double> roundTrip; // the same Asks, the printer's time included
    std::vector<double> first;     // each device's first Ask
    std::vector<double> tenth;     // each device's tenth Ask
    double slowestFirstIn = 0;     // the slowest first Ask: until the printer had the request
    double slowestFirstOut = 0;    // and from the printer's answer on
    double seconds = 0;
    int asks = 0;
    double hereCpu = 0; // seconds of CPU of the bridge's thread (or the direct client's) over the run
    double peerCpu = 0; // and of the thread of the service and the printers

    void note(int index, double roundTripUs, double printerUs, double inUs, double sentAtMs)
    {
        const double cost = roundTripUs - printerUs;
        ++asks;
        static const double slow = qEnvironmentVariableIntValue("BENCH_SLOW");
        if (slow > 0 && cost > slow)
            std::fprintf(stderr, "slow Ask at %.1f ms: added %.0f us (%.0f us to the printer, %.0f us back)\n",
                         sentAtMs, cost, inUs, cost - inUs);
        if (index == 0) {
            if (first.empty() || cost > *std::max_element(first.begin(), first.end())) {
                slowestFirstIn = inUs;
                slowestFirstOut = cost - inUs;
            }
            first.push_back(cost);
            return;
        }
        if (index == 9)
            tenth.push_back(cost);
        added.push_back(cost);
        this->roundTrip.push_back(roundTripUs);
    }
};


double threadCpu()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Wakes the bridge's thread from the printers' thread once something `waitUntil` checks changed.
void wakeBridgeThread()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

// The thread of the service and the printers; `run` hands it work and waits until it is done.
struct PeerThread
{
    QThread thread;
    QObject anchor;

    PeerThread()
    {
        anchor.moveToThread(&thread);
        thread.start();
    }
    ~PeerThread() { stop(); }
    void run(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&anchor, work, Qt::BlockingQueuedConnection);
    }
    void stop()
    {
        thread.quit();
        thread.wait();
    }
};

// Runs the event loop until `done`, sleeping while nothing happens (a busy loop here would take
// a core from the printers' thread). The other thread wakes it when it changed what `done` reads;
// a slow timer is only the safety net, so that the bench's own wakes stay out of the figures.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(100);
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A Datecs X printer on loopback for `device`, which notes when each request reached it and when
// its answer left.
bool listeningPrinter(Device *device, const QElapsedTimer &clock)
{
    device->server = std::make_unique<EmulatorServer>(DeviceKind::datecsX, [] {
        auto emulator = std::make_unique<DatecsEmulator>(true);
        emulator->answers.insert(0x5A, {QByteArray("FP-700MX,1.00,BENCH"), {}});
        return std::unique_ptr<DeviceEmulator>(std::move(emulator));
    });
    device->server->trace = [device, &clock](bool incoming, const QByteArray &) {
        (incoming ? device->requestAt : device->answerAt) = clock.nsecsElapsed();
    };
    return device->server->listen();
}

// The answer to `device`'s Ask came back at `now`: its time is noted, and the device's next Ask
// leaves one interval after the previous one did (at once when back to back), until it asked all.
void answered(Device *device, qint64 now, const QElapsedTimer &clock, Samples &samples, int asksPerDevice,
              int intervalMs, QObject *timerContext, const std::function<void(Device *)> &sendNext,
              std::atomic<int> &running)
{
    samples.note(asksPerDevice - device->left, double(now - device->askSentAt) / 1000.0,
                 double(device->answerAt - device->requestAt) / 1000.0,
                 double(device->requestAt - device->askSentAt) / 1000.0, double(device->askSentAt) / 1e6);
    if (--device->left <= 0) {
        if (--running == 0)
            wakeBridgeThread();
        return;
    }
    const qint64 due = device->askSentAt / 1'000'000 + intervalMs - clock.elapsed();
    if (intervalMs <= 0 || due <= 0)
        sendNext(device);
    else
        QTimer::singleShot(int(due), Qt::PreciseTimer, timerContext, [sendNext, device] { sendNext(device); });
}

// Asks are spread over one interval, so that the devices' streams do not arrive as bursts; the
// next Ask of a device leaves one interval after its previous one did.
int startOffset(int intervalMs, size_t index, size_t count)
{
    return intervalMs * int(index) / int(count);
}

// Starts every device's stream: the first Asks spread over one interval, each from a timer of
// `timerContext` (an object of the thread that sends).
void startStreams(const std::vector<std::unique_ptr<Device>> &devices, int asksPerDevice, int intervalMs,
                  const std::function<QObject *(Device *)> &timerContext,
                  const std::function<void(Device *)> &sendNext)
{
    for (size_t i = 0; i < devices.size(); ++i) {
        Device *device = devices[i].get();
        device->left = asksPerDevice;
        const int offset = startOffset(intervalMs, i, devices.size());
        if (offset == 0)
            sendNext(device);
        else
            QTimer::singleShot(offset, Qt::PreciseTimer, timerContext(device), [sendNext, device] { sendNext(device); });
    }
}

// Runs `start` (on the peer's thread when `onPeerThread`), waits until every device asked all, and
// notes the wall time and both threads' CPU; nothing when the run did not end.
std::optional<Samples> timeRun(Samples &samples, const std::atomic<int> &running, PeerThread &peer, bool onPeerThread,
                               const std::function<void()> &start)
{
    QElapsedTimer wall;
    wall.start();
    const double hereStart = threadCpu();
    double peerStart = 0;
    peer.run([&] {
        peerStart = threadCpu();
        if (onPeerThread)
            start();
    });
    if (!onPeerThread)
        start();
    if (!waitUntil([&] { return running == 0; }, 600'000))
        return std::nullopt;
    samples.seconds = double(wall.nsecsElapsed()) / 1e9;
    samples.hereCpu = threadCpu() - hereStart;
    peer.run([&] { samples.peerCpu = threadCpu() - peerStart; });
    return std::move(samples);
}

// The service and the printers live on a thread of their own, as they would on other machines,
// so that their work does not queue behind the bridge's on one event loop.
std::optional<Samples> run(const TestCertificates &certs, int deviceCount, int asksPerDevice, int intervalMs)
{
    TempEnvironment env;
    FakeConnectivity connectivity;
    ScopedSeam<Connectivity> scopedConnectivity(&connectivity);

    PeerThread peer;
    const auto onPeer = [&peer](const std::function<void()> &work) { peer.run(work); };

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<ServiceEmulator> service;
    std::vector<std::unique_ptr<Device>> devices;
    QHash<QString, Device *> byAsk;
    Samples samples;
    std::atomic<int> registers{0};
    std::atomic<int> running{deviceCount};
    bool ready = true;
    QString domain;

    const auto sendNext = [&](Device *device) {
        device->askSentAt = clock.nsecsElapsed();
        device->askId = service->sendAsk(QJsonObject{
            {u"serial"_s, device->serial}, {u"command"_s, u"ask"_s}, {u"cmd"_s, 0x5A}, {u"data"_s, u"MQk="_s}});
        byAsk.insert(device->askId, device);
    };

    onPeer([&] {
        service = std::make_unique<ServiceEmulator>(certs.serverConfiguration());
        ready = service->listen();
        domain = service->domain();
        for (int i = 0; ready && i < deviceCount; ++i) {
            auto device = std::make_unique<Device>();
            device->serial = u"BENCH-%1"_s.arg(i);
            ready = listeningPrinter(device.get(), clock);
            devices.push_back(std::move(device));
        }
        QObject::connect(service.get(), &ServiceEmulator::frameReceived, [&](const QString &event) {
            const qint64 now = clock.nsecsElapsed();
            if (event == u"register") {
                ++registers;
                wakeBridgeThread();
            }
            if (event != u"ack")
                return;
            Device *device = byAsk.take(service->frames().constLast().id());
            if (!device)
                return;
            answered(device, now, clock, samples, asksPerDevice, intervalMs, service.get(), sendNext, running);
        });
    });
    const auto stopPeer = [&] {
        onPeer([&] {
            devices.clear();
            service.reset();
        });
        peer.stop();
    };
    if (!ready) {
        stopPeer();
        return std::nullopt;
    }

    DatabaseService db(domain);
    for (const auto &device : devices)
        db.insertDevice({{u"serial_id"_s, device->serial},
                         {u"device_type"_s, u"serial"_s},
                         {u"vendor"_s, u"datecs"_s},
                         {u"datecs_x"_s, true},
                         {u"is_active"_s, true},
                         {u"raw_path"_s, u"tcp:127.0.0.1:%1"_s.arg(device->server->port())}});

    std::optional<Samples> figures;
    {
        HomeController home(nullptr, Login{domain, u"bench"_s, u"bench-pass"_s});
        home.initState();
        if (!waitUntil([&] { return registers >= deviceCount; }, 30'000)) {
            std::fprintf(stderr, "only %d of %d devices were announced\n", int(registers), deviceCount);
        } else {
            figures = timeRun(samples, running, peer, true, [&] {
                startStreams(devices, asksPerDevice, intervalMs, [&](Device *) { return service.get(); }, sendNext);
            });
        }
        home.dispose();
    }
    stopPeer();
    DatabaseService::closeSharedConnection();
    return figures;
}

// `deviceCount` printers on the peer's thread; fewer when one could not listen.
std::vector<std::unique_ptr<Device>> startPrinters(PeerThread &peer, int deviceCount, const QElapsedTimer &clock)
{
    std::vector<std::unique_ptr<Device>> devices;
    peer.run([&] {
        for (int i = 0; i < deviceCount; ++i) {
            auto device = std::make_unique<Device>();
            if (!listeningPrinter(device.get(), clock))
                return;
            devices.push_back(std::move(device));
        }
    });
    return devices;
}

// A plain TCP client of `device` on the calling thread, connected to `port`, which sends the frame
// the bridge would send and calls `answered` with the time each whole answer is in.
void openClient(Device *device, quint16 port, const std::function<void()> &connected,
                const std::function<void(Device *, qint64)> &answered, const QElapsedTimer &clock)
{
    device->seq = DatecsFraming::_iterSeed(u"datecs"_s);
    device->socket = std::make_unique<QTcpSocket>();
    device->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(device->socket.get(), &QTcpSocket::connected, connected);
    QObject::connect(device->socket.get(), &QTcpSocket::readyRead, [device, answered, &clock] {
        device->received += device->socket->readAll();
        // A whole answer ends with its 0x03; wait bytes before it are part of the answer.
        if (!device->received.endsWith('\x03'))
            return;
        const qint64 now = clock.nsecsElapsed();
        device->received.clear();
        answered(device, now);
    });
    device->socket->connectToHost(QHostAddress::LocalHost, port);
}

void sendFrame(Device *device, const QElapsedTimer &clock)
{
    device->seq = DatecsFraming::_iterAdvance(device->seq, u"datecs"_s);
    device->askSentAt = clock.nsecsElapsed();
    device->socket->write(DatecsFraming::_buildDatecsX(device->seq, 0x5A, u"1\t"_s));
}

// The same streams without the bridge: one TCP client per printer on this thread sends the frame
// the bridge would send and waits for the whole answer.
std::optional<Samples> runDirect(int deviceCount, int asksPerDevice, int intervalMs)
{
    PeerThread peer;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Device>> devices = startPrinters(peer, deviceCount, clock);
    const bool ready = int(devices.size()) == deviceCount;

    Samples samples;
    std::atomic<int> running{deviceCount};
    const std::function<void(Device *)> sendNext = [&clock](Device *device) { sendFrame(device, clock); };
    int connected = 0;
    for (size_t i = 0; ready && i < devices.size(); ++i)
        openClient(
            devices[i].get(), devices[i]->server->port(), [&connected] { ++connected; },
            [&](Device *device, qint64 now) {
                answered(device, now, clock, samples, asksPerDevice, intervalMs, device->socket.get(), sendNext,
                         running);
            },
            clock);
    std::optional<Samples> figures;
    if (ready && waitUntil([&] { return connected == deviceCount; }, 30'000))
        figures = timeRun(samples, running, peer, false, [&] {
            startStreams(devices, asksPerDevice, intervalMs, [](Device *device) { return device->socket.get(); },
                         sendNext);
        });
    for (const auto &device : devices)
        device->socket.reset();
    peer.run([&] { devices.clear(); });
    peer.stop();
    return figures;
}

// The least any bridge can add on this machine: the same streams from the service's thread, each
// through a relay on the bridge's thread that only copies bytes between two loopback sockets (no
// TLS, WebSocket, JSON or executor) to identical printers. Its round trip has the bridge's shape:
// four hand-offs between the two threads and two socket reads and writes on the relay's side.
std::optional<Samples> runRelay(int deviceCount, int asksPerDevice, int intervalMs)
{
    struct Relay
    {
        QTcpServer server;
        QTcpSocket *inbound = nullptr;
        QTcpSocket outbound;
    };
    PeerThread peer;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Device>> devices = startPrinters(peer, deviceCount, clock);
    bool ready = int(devices.size()) == deviceCount;

    std::vector<std::unique_ptr<Relay>> relays;
    int piped = 0;
    for (size_t i = 0; ready && i < devices.size(); ++i) {
        auto relay = std::make_unique<Relay>();
        Relay *r = relay.get();
        const quint16 printerPort = devices[i]->server->port();
        QObject::connect(&r->server, &QTcpServer::newConnection, [r, printerPort, &piped] {
            r->inbound = r->server.nextPendingConnection();
            r->inbound->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(r->inbound, &QTcpSocket::readyRead, [r] { r->outbound.write(r->inbound->readAll()); });
            QObject::connect(&r->outbound, &QTcpSocket::readyRead, [r] { r->inbound->write(r->outbound.readAll()); });
            QObject::connect(&r->outbound, &QTcpSocket::connected, [&piped] { ++piped; });
            r->outbound.connectToHost(QHostAddress::LocalHost, printerPort);
            r->outbound.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        });
        ready = r->server.listen(QHostAddress::LocalHost);
        relays.push_back(std::move(relay));
    }

    Samples samples;
    std::atomic<int> running{deviceCount};
    std::atomic<int> connected{0};
    const std::function<void(Device *)> sendNext = [&clock](Device *device) { sendFrame(device, clock); };
    peer.run([&] {
        for (size_t i = 0; ready && i < devices.size(); ++i)
            openClient(
                devices[i].get(), relays[i]->server.serverPort(),
                [&connected] {
                    ++connected;
                    wakeBridgeThread();
                },
                [&](Device *device, qint64 now) {
                    answered(device, now, clock, samples, asksPerDevice, intervalMs, device->socket.get(), sendNext,
                             running);
                },
                clock);
    });
    std::optional<Samples> figures;
    if (ready && waitUntil([&] { return connected == deviceCount && piped == deviceCount; }, 30'000))
        figures = timeRun(samples, running, peer, true, [&] {
            startStreams(devices, asksPerDevice, intervalMs, [](Device *device) { return device->socket.get(); },
                         sendNext);
        });
    peer.run([&] {
        for (const auto &device : devices)
            device->socket.reset();
        devices.clear();
    });
    relays.clear();
    peer.stop();
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    keepHeapPadding(); // as the bridge runs
    chooseEventDispatcher();
    QCoreApplication app(argc, argv);
    static QElapsedTimer traceClock;
    traceClock.start();
    if (qEnvironmentVariableIsSet("BENCH_TRACE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            std::fprintf(stderr, "%10.3f ms %s\n", traceClock.nsecsElapsed() / 1e6, qPrintable(text.left(160)));
        });
    else
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const int single = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 3000;
    const int spread = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 200;

    QTemporaryDir certDir;
    QString error;
    const std::optional<TestCertificates> certs = TestCertificates::create(certDir.path(), &error);
    if (!certs) {
        std::fprintf(stderr, "no certificates: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("QUILLMARSH_CA_FILE", certs->caFile.toLocal8Bit());

    struct Case
    {
        int devices, asks, intervalMs;
    };
    const Case cases[] = {{1, single, 0}, {1, spread, 50}, {32, spread, 50}, {32, spread, 0}};
    // For a profiler: one run alone (1 to 4, in the order above), through the bridge only.
    const int only = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 0;
    for (const Case &c : cases) {
        if (only > 0 && &c != &cases[only - 1])
            continue;
        if (only > 0) {
            const std::optional<Samples> bridge = run(*certs, c.devices, c.asks, c.intervalMs);
            if (bridge)
                std::printf("%d Asks, %.0f Asks/s, added p50 %.0f us, p99 %.0f us; CPU per Ask: bridge thread %.1f us, "
                            "service and printers %.1f us; first Ask max %.0f us, tenth max %.0f us\n",
                            bridge->asks, bridge->asks / bridge->seconds, percentile(bridge->added, 0.50),
                            percentile(bridge->added, 0.99), bridge->hereCpu * 1e6 / bridge->asks,
                            bridge->peerCpu * 1e6 / bridge->asks, percentile(bridge->first, 1.0),
                            percentile(bridge->tenth, 1.0));
            return bridge ? 0 : 1;
        }
        const std::optional<Samples> bridge = run(*certs, c.devices, c.asks, c.intervalMs);
        const std::optional<Samples> direct = runDirect(c.devices, c.asks, c.intervalMs);
        const std::optional<Samples> relay = runRelay(c.devices, c.asks, c.intervalMs);
        if (!bridge || !direct || !relay) {
            std::fprintf(stderr, "%d device(s): the run failed\n", c.devices);
            return 1;
        }
        const QString pace = c.intervalMs > 0 ? u"one Ask per %1 ms per device"_s.arg(c.intervalMs)
                                              : u"back to back"_s;
        const double bridge50 = percentile(bridge->roundTrip, 0.50), bridge99 = percentile(bridge->roundTrip, 0.99);
        const double direct50 = percentile(direct->roundTrip, 0.50), direct99 = percentile(direct->roundTrip, 0.99);
        std::printf("%2d device(s), %d Asks each, %s:\n"
                    "   bridge: added p50 %.0f us, p99 %.0f us, max %.0f us; round trip p50 %.0f us, p99 %.0f us; "
                    "%.0f Asks/s\n"
                    "   direct: added p50 %.0f us, p99 %.0f us, max %.0f us; round trip p50 %.0f us, p99 %.0f us; "
                    "%.0f Asks/s\n"
                    "   CPU per Ask: bridge thread %.0f us, service and printers %.0f us; direct client %.0f us, "
                    "printers %.0f us\n"
                    "   bridge/direct round trip: p50 %.1fx, p99 %.1fx\n"
                    "   first Ask: bridge added max %.0f us (%.0f us to the printer, %.0f us back; tenth max %.0f us), "
                    "direct max %.0f us (tenth max %.0f us)\n",
                    c.devices, c.asks, qPrintable(pace), percentile(bridge->added, 0.50),
                    percentile(bridge->added, 0.99), percentile(bridge->added, 1.0), bridge50, bridge99,
                    bridge->asks / bridge->seconds, percentile(direct->added, 0.50), percentile(direct->added, 0.99),
                    percentile(direct->added, 1.0), direct50, direct99, direct->asks / direct->seconds,
                    bridge->hereCpu * 1e6 / bridge->asks, bridge->peerCpu * 1e6 / bridge->asks,
                    direct->hereCpu * 1e6 / direct->asks, direct->peerCpu * 1e6 / direct->asks,
                    direct50 > 0 ? bridge50 / direct50 : 0, direct99 > 0 ? bridge99 / direct99 : 0,
                    percentile(bridge->first, 1.0), bridge->slowestFirstIn, bridge->slowestFirstOut,
                    percentile(bridge->tenth, 1.0), percentile(direct->first, 1.0),
                    percentile(direct->tenth, 1.0));
        std::printf("   bare relay on the bridge's thread: added p50 %.0f us, p99 %.0f us, max %.0f us; %.0f Asks/s; "
                    "CPU per Ask: relay thread %.0f us, service and printers %.0f us\n",
                    percentile(relay->added, 0.50), percentile(relay->added, 0.99), percentile(relay->added, 1.0),
                    relay->asks / relay->seconds, relay->hereCpu * 1e6 / relay->asks,
                    relay->peerCpu * 1e6 / relay->asks);
        std::fflush(stdout);
    }
    return 0;
}
