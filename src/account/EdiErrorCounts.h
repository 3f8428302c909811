#pragma once

#include "common/Observable.h"

#include <QMap>
#include <QString>

class DatabaseService;
struct EdiError;

// How many EDI errors the store holds for each device (serial_id -> count), the number the home
// screen and `status` show beside a device. The store's errors table is the record; this count
// follows every row the bridge writes or drops there, so nothing has to count the table again.
// A device with no stored error has no entry; a change that leaves the counts as they were
// announces nothing.
//
// The home controller feeds it the EDI watcher's failures and resolutions. A store that refuses
// a write is logged and the count stays as it was.
class EdiErrorCounts : public Observable<QMap<QString, int>>
{
public:
    explicit EdiErrorCounts(DatabaseService &db, QObject *parent = nullptr);

    // At start: errors of an earlier run describe files this run has not looked at yet.
    void clearStored();
    // Stores one failure of a file and counts it for its device.
    void store(const EdiError &error);
    // A file of the device went through: its stored errors are dropped and uncounted.
    void resolve(const QString &serialId, const QString &path);

private:
    void _add(const QString &serialId, int delta);

    DatabaseService &db;
};
