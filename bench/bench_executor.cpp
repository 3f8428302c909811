// Executor throughput against in-memory Datecs emulators: many Asks on one device and spread
// over 64 devices, against a baseline that drives the same emulators without the executor (the
// frame is built once, written, and the reply awaited). The difference is the executor's own
// cost per command: queueing, routing, framing, the reply reader and the result map. Log lines
// are formatted as in the bridge but dropped by a silent message handler.
#include "FakeLinks.h"
#include "FiscalEmulators.h"
#include "common/PendingResult.h"
#include "executor/SerialExecutor.h"
#include "executor/framing/Datecs.h"
#include "platform/EventDispatcherChoice.h"
#include "platform/HeapPadding.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Farm
{
    FakeSerialLinks links;
    std::vector<std::unique_ptr<DatecsEmulator>> printers;
    std::unique_ptr<SerialExecutor> executor;

    explicit Farm(int devices)
    {
        executor = std::make_unique<SerialExecutor>(QList<CommandLinks *>{&links}, nullptr);
        for (int i = 0; i < devices; ++i) {
            const QString serial = QStringLiteral("DEV-%1").arg(i);
            auto printer = std::make_unique<DatecsEmulator>();
            printer->answers.insert(0x4A, {QByteArray("0123456789ABCDEF"), {}});
            links.addLine(serial, printer.get());
            executor->addOrUpdateDevice(DeviceRecord{{"serial_id", serial},
                                                     {"vendor", "datecs"},
                                                     {"device_type", "serial"},
                                                     {"is_active", true},
                                                     {"port", "/dev/ttyS0"}});
            printers.push_back(std::move(printer));
        }
    }
};

QCoro::Task<void> driveExecutor(SerialExecutor *executor, QString serial, int commands, int *left, QEventLoop *loop)
{
    const Ask ask{{"command", "ask"}, {"cmd", 0x4A}, {"data", "V1hZWg=="}};
    for (int i = 0; i < commands; ++i) {
        const CommandResult result = co_await executor->handleAsk(serial, ask);
        if (result.value("status").toString() != u"OK")
            std::fprintf(stderr, "command failed on %s\n", qPrintable(serial));
    }
    if (--*left == 0)
        loop->quit();
}

QCoro::Task<void> driveBaseline(DatecsEmulator *printer, int commands, int *left, QEventLoop *loop)
{
    const QByteArray frame = DatecsFraming::_buildDatecs(0x21, 0x4A, QStringLiteral("WXYZ"));
    for (int i = 0; i < commands; ++i) {
        PendingResult<bool> reply;
        QObject receiver;
        QObject::connect(&printer->stream, &ReplyStream::chunk, &receiver, [reply](const QByteArray &) { reply.settle(true); });
        printer->receive(frame);
        co_await reply;
    }
    if (--*left == 0)
        loop->quit();
}

double run(int devices, int commands, bool baseline)
{
    Farm farm(devices);
    QEventLoop loop;
    int left = devices;
    QElapsedTimer timer;
    timer.start();
    std::vector<QCoro::Task<void>> drivers;
    for (int i = 0; i < devices; ++i) {
        if (baseline)
            drivers.push_back(driveBaseline(farm.printers[i].get(), commands / devices, &left, &loop));
        else
            drivers.push_back(driveExecutor(farm.executor.get(), QStringLiteral("DEV-%1").arg(i), commands / devices, &left, &loop));
    }
    loop.exec();
    return double(timer.nsecsElapsed());
}

} // namespace

int main(int argc, char *argv[])
{
    keepHeapPadding(); // as the bridge runs
    chooseEventDispatcher();
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    const int commands = 64 * 600;
    run(1, 2000, false); // warm-up
    for (int devices : {1, 64}) {
        const double base = run(devices, commands, true);
        const double exec = run(devices, commands, false);
        std::printf("%2d device(s): %.0f commands/s through the executor (%.1f us each); "
                    "emulator alone %.1f us; executor overhead %.1f us per command\n",
                    devices, commands / (exec / 1e9), exec / commands / 1e3, base / commands / 1e3,
                    (exec - base) / commands / 1e3);
    }
    return 0;
}
