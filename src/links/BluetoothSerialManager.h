#pragma once

#include "common/Observable.h"
#include "common/Records.h"
#include "executor/DeviceLinks.h"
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
class BluetoothSerialManager : public QObject, public BluetoothLinks
{
    Q_OBJECT
public:
    explicit BluetoothSerialManager(QObject *parent = nullptr);
    ~BluetoothSerialManager() override;

    // Active records with device_type "bluetooth".
    static bool watches(const DeviceRecord &device);
    // Replaces the watched records. Opens nothing by itself.
    void init(const QList<DeviceRecord> &devices);

    // The device's last reported state; false when there is none.
    bool isConnected(const QString &serial) const override;
    ReplyStream *getStream(const QString &serial) override;
    // Queues the bytes when the device's link is open; a refused write is logged.
    void writeSync(const QString &serial, const QByteArray &bytes) override;
    // Closes every link without reports and publishes the empty table.
    void disposeAll();

    // Takes an opened link of a watched device (ownership passes to the manager).
    void adoptConnection(const QString &serial, QIODevice *connection);

    // serial id -> connected; replaced as a whole on every change.
    Observable<QMap<QString, bool>> &statusTable() { return status.table; }

    // Link status events. Empty slots drop the event.
    std::function<void(const QString &serial, const DeviceRecord &device)> onLinkUp;
    std::function<void(const QString &serial)> onLinkDown;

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
