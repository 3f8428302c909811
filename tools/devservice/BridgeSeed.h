#pragma once

#include "common/Records.h"

#include <QList>
#include <QString>

#include <optional>

// Fills a bridge's home (the store and the key its Paths point at) with a login and devices,
// through the bridge's own store and credentials code, so that the bridge starts logged in.
// Used by the demo to give a separate demo home to a bridge.
namespace BridgeSeed {

// One device of the command line: "KIND=WHERE[=NAME]".
//   datecs, datecs-x, tremol, pay-terminal   WHERE is a TCP target such as tcp:127.0.0.1:4999
//   share, path, edi                         WHERE is an absolute folder
struct Device
{
    QString kind;
    QString where;
    QString name;
};

std::optional<Device> parseDevice(const QString &text, QString *error);

// The Device record the bridge's device editor would save for it.
DeviceRecord recordFor(const Device &device);

// Stores the login (the password encrypted with the home's key, made when missing) and
// replaces every device of the login's domain with the given ones, in order. Throws StoreError
// (and what the credentials code throws) when the store cannot be written.
void seed(const Login &login, const QList<Device> &devices);

QString kinds();

} // namespace BridgeSeed
