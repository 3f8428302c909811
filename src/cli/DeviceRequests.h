#pragma once

#include "common/Records.h"
#include "store/DatabaseService.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>

class HomeController;

// The `devices` requests (list, show, add, remove), answered with the same use cases the home
// screen and the device editor use. Bound to the running bridge's account, a save checks the
// name at the service and announces the device, a removal withdraws it; bound to the store alone
// (no bridge runs), every check that needs no service runs and the next start announces.
//
// Request: {"command": "devices", "action": "list" | "show" | "add" | "remove",
//           "serial_id": … (show, remove: the id, or the name of exactly one device of the
//           account), "device": {…} (add)}.
// Answer: {"ok": true, "devices": […]} (list), {"ok": true, "device": {…}, "notice": …} (show,
// add), {"ok": true, "serial_id": …} (remove), or {"ok": false, "error": …}.
class DeviceRequests
{
public:
    explicit DeviceRequests(HomeController *home);
    explicit DeviceRequests(DatabaseService store);

    QCoro::Task<QJsonObject> handle(QJsonObject request) const;

    static QJsonObject recordToJson(const DeviceRecord &record);
    // Whole numbers become ints, as the editor stores them; null becomes an empty value.
    static DeviceRecord recordFromJson(const QJsonObject &object);

private:
    DatabaseService store;
    QPointer<HomeController> home;
    bool boundToHome = false;
};
