#pragma once

#include "edi/EdiFolderWatcher.h"
#include "server/SocketService.h"

#include <QPointer>

// The EDI watcher's `send` slot over the server link, for the owner that wires the two:
//
//   watcher->send = [link = QPointer<SocketService>(socket)](const DeviceRecord &device,
//                       const QString &fileName, const QByteArray &bytes) {
//       return EdiServiceLink::send(link, device, fileName, bytes);
//   };
namespace EdiServiceLink {

// What the service made of a file, in the watcher's terms: taken (the message is the service's
// answer as JSON text), refused (its reason, or "rejected"), or never decided on (the link's
// reason, or "not sent"), which the watcher retries every minute.
EdiSendResult resultOf(const EdiSendOutcome &outcome);

// Sends one file with the "edi" request. A link that is gone counts as not connected.
QCoro::Task<EdiSendResult> send(QPointer<SocketService> link, DeviceRecord device, QString fileName,
                                QByteArray bytes);

} // namespace EdiServiceLink
