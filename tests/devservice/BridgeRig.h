#pragma once

#include "TestTimings.h"

#include "EmulatorServer.h"
#include "FiscalEmulators.h"
#include "account/HomeController.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>

// Shared by the tests that run the local service against the bridge's home controller.
namespace BridgeRig {

using namespace std::chrono_literals;

// Waits of the bridge's services cut to test size; the printers get the time the simulator's take.
inline HomeTimings fastHomeTimings()
{
    HomeTimings t = testHomeTimings();
    t.socket = SocketService::Timings();
    t.socket.pingInterval = 60s;
    t.socket.lostLinkReport = 100ms;
    t.socket.backoffUnit = 50ms;
    t.executor.replyTimeout = 2s;
    return t;
}

// A Datecs X on a loopback port answering "device information" (0x5A) the way the device
// simulator's does, with its model name in the second field.
inline std::unique_ptr<EmulatorServer> datecsX(const QByteArray &model)
{
    auto server = std::make_unique<EmulatorServer>(DeviceKind::datecsX, [model] {
        auto emulator = std::make_unique<DatecsEmulator>(true);
        emulator->answers.insert(0x5A, {"0\t" + model + "\t1.00BG\t01Jan24 1200\t", {}});
        return std::unique_ptr<DeviceEmulator>(std::move(emulator));
    });
    if (!server->listen())
        qFatal("the emulator cannot listen: %s", qPrintable(server->errorString()));
    return server;
}

// The serial ids registered on the service, over all bridges.
inline QStringList registeredSerials(const QJsonObject &snapshot)
{
    QStringList serials;
    for (const QJsonValue &bridge : snapshot.value(QStringLiteral("bridges")).toArray())
        for (const QJsonValue &device : bridge.toObject().value(QStringLiteral("devices")).toArray())
            serials.append(device.toObject().value(QStringLiteral("serial")).toString());
    return serials;
}

} // namespace BridgeRig
