#pragma once

#include "common/OrderedJson.h"
#include "common/Records.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The data of the bridge's requests to the service, members in the order the service reads
// them.
class RequestPayloads
{
public:
    // The vendor the service is told for a device; nothing when a fiscal device has none.
    static std::optional<QString> vendorFor(const DeviceRecord &record);
    // The data of a "register" request for a device of the account on `domain`.
    static OrderedJson registerPayload(const QString &domain, const DeviceRecord &record);
    // The data of an "unregister" request.
    static OrderedJson unregisterPayload(const QString &domain, const QString &serialId);
    // The data of a "login" request.
    static OrderedJson loginPayload(const QString &domain, const QString &user, const QString &pass);
    // The whole text of the "edi" frame `id` that carries one file of an EDI device. The file's
    // base64 text is nearly all of it and is written straight into the frame, so the file is not
    // copied more often than the frame needs; for a large file this is work for off the loop.
    static QString ediFrame(const QString &id, const DeviceRecord &record, const QString &fileName,
                            const QByteArray &bytes);
};
