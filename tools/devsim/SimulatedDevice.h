#pragma once

#include "DeviceEmulator.h"
#include "FrameSplitter.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One device of the simulator's command line: "KIND:PORT[:FLAG,FLAG…]", for example
// "datecs-x:4999", "datecs:5000:syn,garbage" or "pay-terminal:5001:events,model=PT-200".
struct SimulatedDevice
{
    DeviceKind kind = DeviceKind::datecs;
    QString kindName;
    quint16 port = 0;
    QString model;
    QStringList flags; // misbehaviours, as given

    // Nothing, with `error` set, when the text is not a device this simulator knows.
    static std::optional<SimulatedDevice> parse(const QString &text, QString *error);
    // A fresh emulator for one connection.
    std::unique_ptr<DeviceEmulator> makeEmulator() const;

    // What the command line accepts, for --help.
    static QString usage();
};
