#include "store/SqliteTransaction.h"

#include "store/SqliteConnection.h"
#include "store/StoreError.h"

#include <sqlite3.h>

SqliteTransaction::SqliteTransaction(SqliteConnection &connection) : connection(connection)
{
    connection.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction()
{
    // Runs while an exception unwinds: a failing rollback must not throw again. SQLite may have
    // rolled back on its own already (then there is no transaction left to end).
    if (open && !sqlite3_get_autocommit(connection.handle()))
        sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit()
{
    connection.exec("COMMIT");
    open = false;
}
