#include "prober/BluetoothProbeLine.h"

#include "links/MacBluetoothRfcomm.h"
#include "logging/DebugPrint.h"

using namespace Qt::StringLiterals;

namespace {

void logOpenFailure(const QString &line, const QString &error)
{
    debugPrint(u"[Probe] %1 failed to open: %2"_s.arg(line, error));
}

// Nobody waits for these: a write or close that fails leaves nothing to do.
QCoro::Task<void> writeDetached(QString address, QByteArray bytes)
{
    co_await MacBluetoothRfcomm::write(address, bytes);
}

QCoro::Task<void> closeDetached(QString address) { co_await MacBluetoothRfcomm::close(address); }

} // namespace

BluetoothProbeLine::BluetoothProbeLine(QString address) : address(std::move(address)) {}

BluetoothProbeLine::~BluetoothProbeLine() { close(); }

QCoro::Task<std::unique_ptr<BluetoothProbeLine>> BluetoothProbeLine::open(QString line)
{
    std::unique_ptr<BluetoothProbeLine> probe(new BluetoothProbeLine(MacBluetoothRfcomm::addressOf(line)));
    // Listening starts before the channel opens, so nothing the device sends at once is lost.
    probe->listening = std::make_unique<QObject>();
    BluetoothProbeLine *self = probe.get();
    MacBluetoothRfcomm::listen(probe->address, probe->listening.get(),
                               [self](const QByteArray &bytes) { self->buffer.append(bytes); });
    const MacBluetoothRfcomm::Outcome opened = co_await MacBluetoothRfcomm::open(probe->address);
    if (!opened.ok) {
        logOpenFailure(line, opened.error);
        probe->listening.reset();
        co_return std::unique_ptr<BluetoothProbeLine>();
    }
    co_return probe;
}

bool BluetoothProbeLine::write(const QByteArray &bytes)
{
    if (!listening)
        return false;
    writeDetached(address, bytes);
    return true;
}

void BluetoothProbeLine::close()
{
    if (!listening)
        return;
    listening.reset();
    closeDetached(address);
}
