// What the bridge adds to a command's round trip. A local TLS WebSocket service sends a steady
// stream of Asks through a logged-in home controller to Datecs X printers emulated on loopback
// TCP ports; every Ask's round trip is timed at the service, and the printer's own time (from the
// request reaching it to its answer leaving it) is taken off. The rest is the bridge: the
// WebSocket frames both ways, the executor's queue, framing and reply reading, and TCP.
//
//   bench_homecontroller [asks on 1 device] [asks per device on 32 devices]
//
// Three runs: one device back to back; 32 devices with a steady stream (one Ask every 50 ms per
// device, well below what the bridge can take, so the figures are the bridge's own cost); and
// 32 devices back to back, for the throughput (there the figures include queueing). The first
// Ask of every device is reported apart: it opens TLS records and TCP windows for the first time.
#include "EmulatorServer.h"
#include "FiscalEmulators.h"
#include "ServiceEmulator.h"
#include "TempEnvironment.h"
#include "TestCertificates.h"

#include "platform/fake/FakePlatform.h"
#include "server/HomeController.h"
#include "store/DatabaseService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Device
{
    QString serial;
    std::unique_ptr<EmulatorServer> server;
    qint64 requestAt = 0; // ns on the bench clock: the last request reached the printer
    qint64 answerAt = 0;  // and its answer left
    qint64 askSentAt = 0;
    QString askId;
    int left = 0;
};

struct Figures
{
    double p50 = 0, p99 = 0, max = 0, asksPerSecond = 0;
    double firstAsk = 0; // the slowest first Ask of a device
};


double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The service and the printers live on a thread of their own, as they would on other machines,
// so that their work does not queue behind the bridge's on one event loop.
std::optional<Figures> run(const TestCertificates &certs, int deviceCount, int asksPerDevice, int intervalMs)
{
    TempEnvironment env;
    FakeConnectivity connectivity;
    ScopedSeam<Connectivity> scopedConnectivity(&connectivity);

    QThread peerThread;
    QObject anchor;
    anchor.moveToThread(&peerThread);
    peerThread.start();
    const auto onPeer = [&anchor](const std::function<void()> &work) {
        QMetaObject::invokeMethod(&anchor, work, Qt::BlockingQueuedConnection);
    };

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<ServiceEmulator> service;
    std::vector<std::unique_ptr<Device>> devices;
    QHash<QString, Device *> byAsk;
    std::vector<double> added;
    std::vector<double> warmUp; // every device's first Ask, reported apart
    added.reserve(size_t(deviceCount * asksPerDevice));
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
            device->server = std::make_unique<EmulatorServer>(DeviceKind::datecsX, [] {
                auto printer = std::make_unique<DatecsEmulator>(true);
                printer->answers.insert(0x5A, {QByteArray("FP-700MX,1.00,BENCH"), {}});
                return std::unique_ptr<DeviceEmulator>(std::move(printer));
            });
            ready = device->server->listen();
            Device *raw = device.get();
            device->server->trace = [raw, &clock](bool incoming, const QByteArray &) {
                (incoming ? raw->requestAt : raw->answerAt) = clock.nsecsElapsed();
            };
            devices.push_back(std::move(device));
        }
        QObject::connect(service.get(), &ServiceEmulator::frameReceived, [&](const QString &event) {
            const qint64 now = clock.nsecsElapsed();
            if (event == u"register")
                ++registers;
            if (event != u"ack")
                return;
            Device *device = byAsk.take(service->frames().constLast().id());
            if (!device)
                return;
            const double roundTrip = double(now - device->askSentAt);
            const double printer = double(device->answerAt - device->requestAt);
            if (device->left < asksPerDevice)
                added.push_back((roundTrip - printer) / 1000.0);
            else
                warmUp.push_back((roundTrip - printer) / 1000.0);
            if (--device->left <= 0) {
                --running;
                return;
            }
            // A steady stream: the next Ask leaves one interval after the previous one did.
            const qint64 due = device->askSentAt / 1'000'000 + intervalMs - clock.elapsed();
            if (intervalMs <= 0 || due <= 0)
                sendNext(device);
            else
                QTimer::singleShot(int(due), Qt::PreciseTimer, service.get(), [&sendNext, device] { sendNext(device); });
        });
    });
    const auto stopPeer = [&] {
        onPeer([&] {
            devices.clear();
            service.reset();
        });
        peerThread.quit();
        peerThread.wait();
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

    std::optional<Figures> figures;
    {
        HomeController home(nullptr, Login{domain, u"bench"_s, u"bench-pass"_s});
        home.initState();
        if (!waitUntil([&] { return registers >= deviceCount; }, 30'000)) {
            std::fprintf(stderr, "only %d of %d devices were announced\n", int(registers), deviceCount);
        } else {
            QElapsedTimer wall;
            wall.start();
            onPeer([&] {
                // Spread over one interval, so the devices' streams do not arrive as bursts.
                for (size_t i = 0; i < devices.size(); ++i) {
                    Device *device = devices[i].get();
                    device->left = asksPerDevice;
                    const int offset = intervalMs * int(i) / int(devices.size());
                    if (offset == 0)
                        sendNext(device);
                    else
                        QTimer::singleShot(offset, Qt::PreciseTimer, service.get(),
                                           [&sendNext, device] { sendNext(device); });
                }
            });
            if (waitUntil([&] { return running == 0; }, 600'000)) {
                const double seconds = double(wall.nsecsElapsed()) / 1e9;
                figures = Figures{percentile(added, 0.50), percentile(added, 0.99), percentile(added, 1.0),
                                  double(added.size() + warmUp.size()) / seconds, percentile(warmUp, 1.0)};
            }
        }
        home.dispose();
    }
    stopPeer();
    DatabaseService::closeSharedConnection();
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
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
    const Case cases[] = {{1, single, 0}, {32, spread, 50}, {32, spread, 0}};
    for (const Case &c : cases) {
        const std::optional<Figures> figures = run(*certs, c.devices, c.asks, c.intervalMs);
        if (!figures) {
            std::fprintf(stderr, "%d device(s): the run failed\n", c.devices);
            return 1;
        }
        const QString pace = c.intervalMs > 0 ? u"one Ask per %1 ms per device"_s.arg(c.intervalMs)
                                              : u"back to back"_s;
        std::printf("%2d device(s), %d Asks each, %s: added p50 %.0f us, p99 %.0f us, max %.0f us; "
                    "%.0f Asks/s; slowest first Ask %.0f us\n",
                    c.devices, c.asks, qPrintable(pace), figures->p50, figures->p99, figures->max,
                    figures->asksPerSecond, figures->firstAsk);
    }
    return 0;
}
