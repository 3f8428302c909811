#include "store/SqliteStatement.h"

#include "store/SqliteConnection.h"
#include "store/StoreError.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

SqliteStatement::SqliteStatement(SqliteConnection &connection, const char *sql) : connection(connection)
{
    if (sqlite3_prepare_v2(connection.handle(), sql, -1, &statement, nullptr) != SQLITE_OK)
        connection.fail();
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(statement);
}

SqliteStatement &SqliteStatement::bind(int index, const QVariant &value)
{
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(statement, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int(statement, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(statement, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(statement, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // A zero-length blob needs a non-null pointer, or SQLite binds NULL.
            rc = sqlite3_bind_blob64(statement, index, bytes.isEmpty() ? "" : bytes.constData(),
                                     sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            if (value.typeId() != QMetaType::QString && !value.canConvert<QString>())
                throw StoreError(QStringLiteral("cannot store a value of type %1")
                                     .arg(QString::fromUtf8(value.typeName())));
            const QByteArray utf8 = value.toString().toUtf8();
            // An empty text needs a non-null pointer, or SQLite binds NULL.
            rc = sqlite3_bind_text64(statement, index, utf8.isEmpty() ? "" : utf8.constData(),
                                     sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        connection.fail();
    return *this;
}

SqliteStatement &SqliteStatement::bindAll(std::initializer_list<QVariant> values)
{
    int index = 1;
    for (const QVariant &value : values)
        bind(index++, value);
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    connection.fail();
}

void SqliteStatement::run()
{
    while (step()) {
    }
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(statement);
}

QVariant SqliteStatement::column(int index) const
{
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, index)));
    }
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(statement, index));
        return QVariant(QByteArray(data, sqlite3_column_bytes(statement, index)));
    }
    default:
        return QVariant();
    }
}

QVariantMap SqliteStatement::row() const
{
    QVariantMap map;
    const int count = columnCount();
    for (int i = 0; i < count; ++i)
        map.insert(QString::fromUtf8(sqlite3_column_name(statement, i)), column(i));
    return map;
}
