#pragma once

#include "FiscalEmulators.h"
#include "PrintecEmulator.h"
#include "SerialLineHookup.h"
#include "platform/Seam.h"
#include "platform/fake/FakeSerialBackend.h"
#include "prober/DeviceProber.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

// The prober's waits cut to test size; long enough for an emulator's answer to cross the event
// loop on a loaded machine.
inline DeviceProber::Timings testProberTimings()
{
    using namespace std::chrono_literals;
    DeviceProber::Timings timings;
    timings.attemptWait = 80ms;
    timings.printecWait = 160ms;
    timings.bluetoothWait = 100ms;
    return timings;
}

// The devices a shop may have on its serial lines, each answering the prober's frames as the
// real one does, and the serial lines they sit on (the backend stands in for the serial library
// while the kit lives).
struct ShopLines
{
    enum class Kind { datecsX, datecs, tremol, payTerminal, printec, garbage, silent };

    FakeSerialBackend backend;
    DatecsEmulator datecsX{true};
    DatecsEmulator datecs{false};
    TremolEmulator tremol;
    PayTerminalEmulator terminal;
    PrintecEmulator printec;
    ScriptedDevice garbage;

    ShopLines()
    {
        Seam<SerialBackend>::override(&backend);
        // An X printer names its model in the second field of its diagnostic answer.
        datecsX.answers.insert(0x5A, {QByteArray("0\tFP-700MX\t4.01\t0B7A\t"), {}});
        // A classic printer refuses the data byte, then answers the bare command with a list.
        datecs.answerFor = [](const DatecsEmulator::Request &request) {
            if (request.cmd == 0x5A && request.data.isEmpty())
                return DatecsEmulator::Answer{QByteArray("DP-150,2.00BG,12Oct22,1024,DT123456"), {}};
            return DatecsEmulator::Answer{{}, QByteArray("\x82\x80\x80\x80\x80\x80", 6)};
        };
        tremol.answers.insert(0x21, {QByteArray("TREMOL;1.01;ZK970020;M20;"), {}});
        terminal.responseData = QByteArray("PAX S800\0\0\0", 11);
        garbage.onEveryWrite = {{QByteArray("\xfe\x13\x7f\xa5\x00\x42", 6), 0}};
    }
    ~ShopLines() { Seam<SerialBackend>::override(nullptr); }
    ShopLines(const ShopLines &) = delete;
    ShopLines &operator=(const ShopLines &) = delete;

    DeviceEmulator *device(Kind kind)
    {
        switch (kind) {
        case Kind::datecsX: return &datecsX;
        case Kind::datecs: return &datecs;
        case Kind::tremol: return &tremol;
        case Kind::payTerminal: return &terminal;
        case Kind::printec: return &printec;
        case Kind::garbage: return &garbage;
        case Kind::silent: return nullptr;
        }
        return nullptr;
    }

    // A line with `kind` on it at `baudRate` (a silent line hears nothing).
    FakeSerialBackend::Line &put(const QString &name, Kind kind, int baudRate)
    {
        FakeSerialBackend::Line &line = backend.addLine(name);
        if (DeviceEmulator *emulator = device(kind))
            hookUpAtSpeed(backend, name, *emulator, baudRate);
        return line;
    }
};
Q_DECLARE_METATYPE(ShopLines::Kind)
