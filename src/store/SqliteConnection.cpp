#include "store/SqliteConnection.h"

#include "store/StoreError.h"

#include <sqlite3.h>

SqliteConnection::SqliteConnection(const QString &path)
{
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 hands out a handle even on failure, carrying the message.
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db))
                                   : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        db = nullptr;
        throw StoreError(message);
    }
    sqlite3_extended_result_codes(db, 1);
    // The bridge and a test-mode bridge may run side by side on the same file; wait briefly for
    // the other's write to end instead of failing at once.
    sqlite3_busy_timeout(db, 2000);
}

SqliteConnection::~SqliteConnection()
{
    sqlite3_close(db);
}

void SqliteConnection::exec(const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail();
}

int SqliteConnection::changes() const
{
    return sqlite3_changes(db);
}

void SqliteConnection::fail() const
{
    throw StoreError(QString::fromUtf8(sqlite3_errmsg(db)));
}
