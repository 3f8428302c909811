#pragma once

#include "common/Records.h"

#include <QJsonObject>
#include <QString>

#include <optional>

class HomeController;

// What `quillmarsh status` reports about the running bridge: the account, the state of the link
// to the service, each device with the dot the home screen shows for it, and the EDI errors.
namespace BridgeStatus {

// {"ok": true, "version", "build", "pid", "account": {"domain", "user"} or null,
//  "link": "connected" | "disconnected" | "signed out",
//  "devices": [{"serial_id", "name", "kind", "active", "dot", "edi_errors", and "connected" (true or
//  false) for a fiscal device or pay terminal, "target" ("present", "missing", "unverified") for a
//  printer or folder target}], "edi_errors"}.
// `home` is null while no account is signed in.
QJsonObject collect(HomeController *home);

// The same for people, one fact per line.
QString text(const QJsonObject &status);

} // namespace BridgeStatus
