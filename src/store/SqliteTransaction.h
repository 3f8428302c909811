#pragma once

class SqliteConnection;

// Internal to the store: a write transaction that rolls back unless commit() was reached.
class SqliteTransaction
{
public:
    // Begins at once as a writer (BEGIN IMMEDIATE), so reading and then changing the schema
    // cannot race another process doing the same.
    explicit SqliteTransaction(SqliteConnection &connection);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction &) = delete;
    SqliteTransaction &operator=(const SqliteTransaction &) = delete;

    void commit();

private:
    SqliteConnection &connection;
    bool open = true;
};
