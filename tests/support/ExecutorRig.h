#pragma once

#include "AwaitTask.h"
#include "FakeLinks.h"
#include "executor/LocalCommands.h"
#include "executor/SerialExecutor.h"

#include <QCoro/QCoroTask>

#include <memory>

// Records which local operation the executor chose and answers with its name.
class FakeLocalCommands : public LocalCommands
{
public:
    QStringList calls;

    QCoro::Task<CommandResult> _shareFolder(QString serial, DeviceRecord, Ask) override { co_return note(QStringLiteral("_shareFolder"), serial); }
    QCoro::Task<CommandResult> _printToLocalPrinter(QString serial, DeviceRecord, Ask) override
    {
        co_return note(QStringLiteral("_printToLocalPrinter"), serial);
    }
    QCoro::Task<CommandResult> _copyToLocalPath(QString serial, DeviceRecord, Ask) override
    {
        co_return note(QStringLiteral("_copyToLocalPath"), serial);
    }
    QCoro::Task<CommandResult> _copyToUsb(QString serial, DeviceRecord, Ask) override { co_return note(QStringLiteral("_copyToUsb"), serial); }
    QCoro::Task<CommandResult> _directBtPrint(QString serial, DeviceRecord, Ask) override
    {
        co_return note(QStringLiteral("_directBtPrint"), serial);
    }

private:
    CommandResult note(const QString &operation, const QString &serial)
    {
        calls.append(operation);
        return CommandResult{{QStringLiteral("status"), QStringLiteral("OK")},
                             {QStringLiteral("answer"), operation},
                             {QStringLiteral("serial"), serial}};
    }
};

// An executor wired to fake links. Devices are added with their emulator.
struct ExecutorRig
{
    FakeSerialLinks serial;
    FakeTcpLinks tcp;
    FakeBluetoothLinks bluetooth;
    FakeUsbLinks usb;
    FakeLocalCommands local;
    std::unique_ptr<SerialExecutor> executor;

    explicit ExecutorRig(ExecutorTimings timings = {}, bool withLocalCommands = true)
        : executor(std::make_unique<SerialExecutor>(QList<CommandLinks *>{&bluetooth, &tcp, &usb, &serial},
                                                    withLocalCommands ? &local : nullptr, std::move(timings)))
    {
    }

    static DeviceRecord record(const QString &serialId, const QString &vendor, const QString &type = QStringLiteral("serial"),
                               const QVariantMap &extra = {})
    {
        DeviceRecord device{{QStringLiteral("serial_id"), serialId},
                            {QStringLiteral("vendor"), vendor},
                            {QStringLiteral("device_type"), type},
                            {QStringLiteral("is_active"), true},
                            {QStringLiteral("datecs_x"), false},
                            {QStringLiteral("port"), QStringLiteral("/dev/ttyUSB0")}};
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            device.insert(it.key(), it.value());
        return device;
    }

    // A device on a serial line answered by `device`.
    void addOnLine(const DeviceRecord &record, DeviceEmulator *device)
    {
        executor->addOrUpdateDevice(record);
        serial.addLine(record.value(QStringLiteral("serial_id")).toString(), device);
    }

    static Ask ask(const QVariant &cmd, const QByteArray &data = {})
    {
        Ask a{{QStringLiteral("command"), QStringLiteral("ask")}, {QStringLiteral("cmd"), cmd}};
        if (!data.isEmpty())
            a.insert(QStringLiteral("data"), QString::fromLatin1(data.toBase64()));
        return a;
    }

    CommandResult run(const QString &serialId, const Ask &a) { return awaitTask(executor->handleAsk(serialId, a)); }
};
