#pragma once

#include "common/Observable.h"
#include "common/Records.h"
#include "links/LinkProvider.h"
#include "links/LinkStatusBook.h"
#include "links/LinkStreams.h"

#include <QHash>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// Bluetooth serial (SPP) links of devices with device_type "bluetooth", as mobile builds have
// them. Desktop builds have no facility that opens such a link, so their devices stay
// unconnected and the executor answers them "not_connected". A build that has one hands every
// opened link to adoptConnection(), which keeps it, feeds the device's reply stream and reports
// the link up, and down again when it closes.
class BluetoothSerialManager : public QObject, public LinkProvider
{
    Q_OBJECT
public:
    explicit BluetoothSerialManager(QObject *parent = nullptr);
    ~BluetoothSerialManager() override;

    // Active records with device_type "bluetooth".
    static bool isBluetoothDevice(const DeviceRecord &device);
    bool watches(const DeviceRecord &device) const override { return isBluetoothDevice(device); }
    // Replaces the watched records. Opens nothing by itself.
    void init(const QList<DeviceRecord> &devices) override;

    // The device's last reported state; false when there is none.
    bool isConnected(const QString &serial) const;
    ReplyStream *getStream(const QString &serial);
    // Queues the bytes when the device's link is open; a refused write is logged.
    void writeSync(const QString &serial, const QByteArray &bytes);
    // Closes every link without reports and publishes the empty table.
    void disposeAll() override;
    // Closes the device's link without a report.
    void disconnectDevice(const QString &serial) override;

    // As a link provider: every "bluetooth" record's commands go over its link, and a missing
    // link is logged for keep-alive probes too.
    QString announcementName() const override { return QStringLiteral("BT"); }
    const ObservableBase &statusChanges() const override { return status.table; }
    bool routes(const DeviceRecord &device) const override;
    std::optional<DeviceLink> linkFor(const QString &serial, const DeviceRecord &device, bool quiet) override;
    QString notConnectedLine(const DeviceRecord &) const override { return QStringLiteral("[Executor] BT not connected for %1"); }
    bool notConnectedLoud() const override { return true; }

    // Takes an opened link of a watched device (ownership passes to the manager).
    void adoptConnection(const QString &serial, QIODevice *connection);

    // serial id -> connected; replaced as a whole on every change.
    Observable<QMap<QString, bool>> &statusTable() { return status.table; }


private:
    void _lost(const QString &serial, QIODevice *connection);
    void _close(const QString &serial);
    void _report(const QString &serial, bool up);

    QList<DeviceRecord> watched;
    QHash<QString, QPointer<QIODevice>> connections;
    LinkStreams streams{this};
    QSet<QString> connecting;
    QHash<QString, qint64> retryAt;
    QHash<QString, int> failureCounts;
    LinkStatusBook status;
};
