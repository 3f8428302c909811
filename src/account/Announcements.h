#pragma once

#include "common/Records.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class SerialExecutor;
class SocketService;

// Which of the account's devices the service has been told about on the current connection,
// and the rules that keep it so: a device is registered once, withdrawn once, a device with a
// keep-alive probe waits for the keep-alive's answer instead of being registered by its link,
// and a device whose link is lost is withdrawn at once and must answer again.
//
// The ids are recorded before each request is sent, so two up events of one device in quick
// succession send one register, and a withdrawal that overtakes a pending register finds the id
// and withdraws it. Nothing is queued while the link is down: the next login announces again.
//
// The home controller owns one and feeds it the link and keep-alive events; the device editor's
// save tells it what the save announced. Everything runs on the event loop.
class Announcements : public QObject
{
    Q_OBJECT
public:
    explicit Announcements(QObject *parent = nullptr);

    // The server link the requests go through and the executor whose keep-alive owns probed
    // devices; either may be null (nothing is then sent, or marked lost).
    void setLink(SocketService *link);
    void setExecutor(SerialExecutor *executor);

    // Registers the device with `reason` (used only in the log) unless it already is; a failed
    // or unanswered register forgets the id again so that a later event retries it.
    QCoro::Task<> announce(DeviceRecord record, QString reason);
    // Forgets the id and, when it was announced and the link is up, unregisters it once; a
    // failed withdrawal is only logged.
    QCoro::Task<> withdraw(QString serialId, QString reason);
    // A link came up: announces the device, unless its keep-alive will once it answers.
    void announceUnlessProbed(const DeviceRecord &record, const QString &reason);
    // A transport link went down: the keep-alive marks the device lost and it is withdrawn.
    void transportLost(const QString &serialId, const QString &reason);
    // After the device editor saved (and, unless probed, registered) a device while the link is
    // up: a probed device waits for its keep-alive's next answer to be announced again; any
    // other one counts as announced.
    void afterDeviceSaved(const DeviceRecord &record);

    // A new login: nothing is announced on the new connection yet.
    void reset() { registeredIds.clear(); }
    // A device being deleted loses its links on purpose; the delete withdraws it itself, so its
    // lost links withdraw nothing meanwhile.
    void beginDelete(const QString &serialId) { deleting.insert(serialId); }
    void endDelete(const QString &serialId) { deleting.remove(serialId); }

    const QSet<QString> &ids() const { return registeredIds; }

private:
    bool _linkUp() const;

    QPointer<SocketService> link;
    QPointer<SerialExecutor> executor;
    QSet<QString> registeredIds; // announced on the current connection
    QSet<QString> deleting;
};
