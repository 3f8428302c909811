#pragma once

#include <QString>

struct sqlite3;

// Internal to the store: one open SQLite database file. Every failure throws StoreError with
// SQLite's message.
class SqliteConnection
{
public:
    // Opens the file for reading and writing, creating it when it does not exist.
    explicit SqliteConnection(const QString &path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // Runs SQL text without parameters (schema statements, transaction control). Never pass
    // outside input here: values go through SqliteStatement::bind.
    void exec(const char *sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;

    // Throws StoreError with the connection's last error message.
    [[noreturn]] void fail() const;

    sqlite3 *handle() const { return db; }

private:
    sqlite3 *db = nullptr;
};
