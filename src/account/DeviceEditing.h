#pragma once

#include "common/Records.h"
#include "store/DatabaseService.h"
#include "store/DeviceFieldRules.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class HomeController;
class SocketService;

// The device editor's use cases: what may be saved, storing it, what the service is told about
// it, and how the account's running services take it up afterwards. The editor only collects the
// fields and shows the outcome.
//
// Bound to a home controller, a save ends with the controller's after-save sequence (its
// announcement bookkeeping, a reload, the executor and the serial line told). Bound to a store
// and a server link alone (no account services running), it stores and announces only.
//
// A running save holds nothing of this object after its first wait, so the editor that owns it
// may close while the save goes on.
class DeviceEditing
{
public:
    DeviceEditing(DatabaseService store, QPointer<SocketService> socket);
    explicit DeviceEditing(HomeController *home);

    struct SaveOutcome
    {
        std::optional<DeviceRecord> saved; // the stored record, with `serial_id` (and `id` when edited)
        QString error;                      // why nothing (more) was stored; shown on the form
        std::optional<DeviceField> field;   // the field the error is about, when it is about one
        QString notice;                     // a note after a save ("Device saved. Will register when connected.")
    };

    // The ports the other devices of the domain use (`ownSerial`'s own port left out).
    QSet<QString> portsInUse(const QString &ownSerial) const;
    // The names the account's devices carry: the service's list (when it answers), then the
    // store's printer_name or raw_name of each device.
    QCoro::Task<QStringList> knownDeviceNames() const;

    // Saves the form's record: checks its fields by the field rules (DeviceFieldRules) before
    // anything else, the name against the service's device names (when the service answers; with
    // no link up, against the names of the account's stored devices), a networked device's target
    // and a serial device's port against the other stored devices; then inserts it, or withdraws
    // the edited device from the service and updates its row; then announces it unless the
    // keep-alive will, and, bound to a controller, runs the controller's after-save sequence.
    // `edited`: the stored record when editing.
    QCoro::Task<SaveOutcome> save(DeviceRecord record, std::optional<DeviceRecord> edited) const;

    // The entry of the service's device names, other than `serialId`'s own, whose name equals
    // `name`, ignoring case and surrounding blanks; nothing for a blank name.
    static std::optional<QVariantMap> nameTakenBy(const QString &name, const QString &serialId,
                                                  const QList<QVariantMap> &entries);

    // The controller's part after a save: bookkeeping, reload, the device's link (re)connected.
    static QCoro::Task<> afterSave(QPointer<HomeController> home, DeviceRecord record);

private:
    DatabaseService db;
    QPointer<SocketService> link;
    QPointer<HomeController> home;
};
