#include "account/EdiErrorCounts.h"

#include "edi/EdiFolderWatcher.h"
#include "logging/DebugPrint.h"
#include "store/DatabaseService.h"
#include "store/StoreError.h"

using namespace Qt::StringLiterals;

EdiErrorCounts::EdiErrorCounts(DatabaseService &db, QObject *parent)
    : Observable<QMap<QString, int>>({}, parent), db(db)
{
}

void EdiErrorCounts::clearStored()
{
    try {
        db.clearEdiErrors();
    } catch (const StoreError &error) {
        debugPrint(u"[Edi] could not clear the errors table: %1"_s.arg(QString::fromUtf8(error.what())));
    }
}

void EdiErrorCounts::store(const EdiError &e)
{
    try {
        db.insertEdiError(e.at, e.attempts, e.deviceName.value_or(QString()), e.file, e.path, e.message, e.refused,
                          e.serial);
    } catch (const StoreError &error) {
        debugPrint(u"[Edi] could not store the error: %1"_s.arg(QString::fromUtf8(error.what())));
        return;
    }
    _add(e.serial, 1);
}

void EdiErrorCounts::resolve(const QString &serialId, const QString &path)
{
    int removed = 0;
    try {
        removed = db.deleteEdiErrorsOf(serialId, path);
    } catch (const StoreError &error) {
        debugPrint(u"[Edi] could not drop the errors of %1: %2"_s.arg(path, QString::fromUtf8(error.what())));
        return;
    }
    _add(serialId, -removed);
}

void EdiErrorCounts::_add(const QString &serialId, int delta)
{
    if (delta == 0)
        return;
    QMap<QString, int> counts = value();
    const int next = counts.value(serialId, 0) + delta;
    if (next > 0)
        counts.insert(serialId, next);
    else if (!counts.contains(serialId))
        return;
    else
        counts.remove(serialId);
    set(counts);
}
