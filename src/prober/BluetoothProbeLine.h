#pragma once

#include "prober/ProbeLine.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

// A paired desktop Bluetooth channel ("bt:{address}") opened for probing through the native
// RFCOMM component. Its speed is the device's own, so none is set. Writes are handed to the
// component without waiting; what the component receives for this address collects here.
class BluetoothProbeLine : public ProbeLine
{
public:
    ~BluetoothProbeLine() override;

    // The open channel, or nullptr when the component refuses it (logged).
    static QCoro::Task<std::unique_ptr<BluetoothProbeLine>> open(QString line);

    bool write(const QByteArray &bytes) override;
    QByteArray received() const override { return buffer; }
    void clear() override { buffer.clear(); }
    void close() override;

private:
    explicit BluetoothProbeLine(QString address);

    QString address;
    // Context of the event subscription: deleting it stops listening.
    std::unique_ptr<QObject> listening;
    QByteArray buffer;
};
