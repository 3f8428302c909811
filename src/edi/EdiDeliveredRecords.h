#pragma once

#include "common/Records.h"
#include "platform/FileSystemOps.h"
#include "store/DatabaseService.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The store's record of the files the service accepted that are still in their EDI folder, so that
// a restart does not send them again while they stay unchanged. Without a store every operation
// does nothing. Store failures are logged here and go no further. A copy uses the same store: a
// send that ends after its watcher has gone still records its file.
class EdiDeliveredRecords
{
public:
    EdiDeliveredRecords() = default;
    explicit EdiDeliveredRecords(const DatabaseService &store) : store(store) {}

    // The device's records of paths within its folder `root`; records of other paths (its folder
    // was changed since) are dropped from the store.
    QList<DatabaseService::EdiDelivered> load(const DeviceRecord &device, const QString &root) const;
    void remember(const QString &serial, const QString &path, const FileSystemOps::FileStatus &status,
                  const QDateTime &at) const;
    void forget(const QString &serial, const QString &path) const;

private:
    std::optional<DatabaseService> store;
};
