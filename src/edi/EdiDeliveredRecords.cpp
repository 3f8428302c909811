#include "edi/EdiDeliveredRecords.h"

#include "edi/EdiPaths.h"
#include "logging/DebugPrint.h"
#include "store/DeviceFields.h"
#include "store/StoreError.h"

using namespace Qt::Literals::StringLiterals;

QList<DatabaseService::EdiDelivered> EdiDeliveredRecords::load(const DeviceRecord &device, const QString &root) const
{
    if (!store)
        return {};
    const QString serial = DeviceFields::serialId(device);
    QList<DatabaseService::EdiDelivered> rows;
    try {
        rows = store->loadEdiDelivered(serial);
    } catch (const StoreError &error) {
        debugPrint(u"[Edi] could not read which files of %1 were delivered: %2"_s.arg(
            DeviceFields::text(device, u"raw_name"_s), error.message()));
        return {};
    }
    QList<DatabaseService::EdiDelivered> within;
    for (const DatabaseService::EdiDelivered &row : std::as_const(rows)) {
        if (EdiPaths::isWithin(row.filePath, root)) {
            within.append(row);
            continue;
        }
        // The device's folder was changed since: that path is not watched for it any more.
        try {
            store->forgetEdiDelivered(serial, row.filePath);
        } catch (const StoreError &) {
            // Tried again at the next load.
        }
    }
    return within;
}

void EdiDeliveredRecords::remember(const QString &serial, const QString &path,
                                   const FileSystemOps::FileStatus &status, const QDateTime &at) const
{
    if (!store)
        return;
    try {
        store->rememberEdiDelivered(
            DatabaseService::EdiDelivered{serial, path, status.size, status.modified, status.changed, at});
    } catch (const StoreError &error) {
        debugPrint(u"[Edi] could not store that %1 was delivered (it may be sent again after a restart): %2"_s.arg(
            EdiPaths::lastComponent(path), error.message()));
    }
}

void EdiDeliveredRecords::forget(const QString &serial, const QString &path) const
{
    if (!store)
        return;
    try {
        store->forgetEdiDelivered(serial, path);
    } catch (const StoreError &error) {
        debugPrint(u"[Edi] could not drop the delivery record of %1: %2"_s.arg(EdiPaths::lastComponent(path),
                                                                               error.message()));
    }
}
