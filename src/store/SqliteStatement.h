#pragma once

#include <QVariant>
#include <QVariantMap>

#include <initializer_list>

class SqliteConnection;
struct sqlite3_stmt;

// Internal to the store: one prepared statement, finalised when it goes out of scope. Values are
// always bound, never pasted into the SQL text.
class SqliteStatement
{
public:
    SqliteStatement(SqliteConnection &connection, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Binds parameter `index` (1-based). An invalid or null QVariant binds NULL; booleans bind 0
    // or 1; integers and floating-point numbers keep their kind; a QString (even an empty or null
    // one) binds text; a QByteArray binds a blob; anything else that converts to text binds that
    // text. Other values throw StoreError.
    SqliteStatement &bind(int index, const QVariant &value);
    // Binds the values to parameters 1, 2, … in order.
    SqliteStatement &bindAll(std::initializer_list<QVariant> values);

    // Steps once: true when a row is ready to be read, false when the statement has finished.
    bool step();
    // Steps until the statement has finished.
    void run();

    int columnCount() const;
    // Column `index` of the current row in its SQL type: NULL as an invalid QVariant, INTEGER as
    // qint64, REAL as double, TEXT as QString, BLOB as QByteArray.
    QVariant column(int index) const;
    // The current row, column name -> value.
    QVariantMap row() const;

private:
    SqliteConnection &connection;
    sqlite3_stmt *statement = nullptr;
};
