#include "store/DatabaseService.h"

#include "platform/Paths.h"
#include "platform/Seam.h"
#include "store/SqliteConnection.h"
#include "store/SqliteStatement.h"
#include "store/SqliteTransaction.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <memory>

namespace {

const char createCredentials[] =
    "CREATE TABLE credentials (id INTEGER PRIMARY KEY, domain TEXT NOT NULL, username TEXT NOT NULL, "
    "password_enc TEXT NOT NULL)";

const char createDevices[] =
    "CREATE TABLE IF NOT EXISTS devices (id INTEGER PRIMARY KEY AUTOINCREMENT, domain TEXT NOT NULL DEFAULT '', "
    "serial_id TEXT NOT NULL UNIQUE, device_type TEXT NOT NULL, vendor TEXT, model_id TEXT, model_name TEXT, "
    "model_image TEXT, model_images TEXT, printer_name TEXT, datecs_x INTEGER DEFAULT 0, "
    "manual_port INTEGER DEFAULT 0, port TEXT, baud_rate INTEGER, data_bits INTEGER, parity TEXT, "
    "stop_bits TEXT, raw_name TEXT, raw_path TEXT, archive_path TEXT, is_active INTEGER DEFAULT 1)";

const char createEdiErrors[] =
    "CREATE TABLE IF NOT EXISTS edi_errors (id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, "
    "serial_id TEXT NOT NULL, device_name TEXT, file_name TEXT NOT NULL, file_path TEXT NOT NULL, "
    "attempt INTEGER NOT NULL, refused INTEGER NOT NULL, message TEXT NOT NULL)";

// EDI files the service accepted that are still in their EDI folder (their move to the Bak folder
// failed), with the status they had then: such a file is not sent again until it changes, across
// restarts too.
const char createEdiDelivered[] =
    "CREATE TABLE IF NOT EXISTS edi_delivered (serial_id TEXT NOT NULL, file_path TEXT NOT NULL, "
    "size INTEGER NOT NULL, modified INTEGER NOT NULL, changed INTEGER NOT NULL, delivered_at TEXT NOT NULL, "
    "PRIMARY KEY (serial_id, file_path))";

const QString flagColumns[] = {QStringLiteral("datecs_x"), QStringLiteral("manual_port"), QStringLiteral("is_active")};

// The columns insertDevice and updateDevice write besides domain and serial_id, in this order.
const QString deviceColumns[] = {
    QStringLiteral("device_type"), QStringLiteral("vendor"),       QStringLiteral("model_id"),
    QStringLiteral("model_name"),  QStringLiteral("model_image"),  QStringLiteral("model_images"),
    QStringLiteral("printer_name"), QStringLiteral("datecs_x"),    QStringLiteral("manual_port"),
    QStringLiteral("port"),        QStringLiteral("baud_rate"),    QStringLiteral("data_bits"),
    QStringLiteral("parity"),      QStringLiteral("stop_bits"),    QStringLiteral("raw_name"),
    QStringLiteral("raw_path"),    QStringLiteral("archive_path"), QStringLiteral("is_active"),
};

bool isFlag(const QString &column)
{
    for (const QString &flag : flagColumns)
        if (column == flag)
            return true;
    return false;
}

// The value a record contributes to `column` when written.
QVariant columnValue(const DeviceRecord &record, const QString &column)
{
    const QVariant value = record.value(column);
    if (isFlag(column))
        return (value.typeId() == QMetaType::Bool && value.toBool()) ? 1 : 0;
    if (column == QStringLiteral("device_type") && (!value.isValid() || value.isNull()))
        return QString(QLatin1String("")); // the column is NOT NULL
    return value;
}

// Binds the columns of deviceColumns from parameter `first` on; returns the next parameter index.
int bindDeviceColumns(SqliteStatement &statement, const DeviceRecord &record, int first)
{
    int index = first;
    for (const QString &column : deviceColumns)
        statement.bind(index++, columnValue(record, column));
    return index;
}

DeviceRecord deviceFromRow(QVariantMap row)
{
    for (const QString &flag : flagColumns) {
        const QVariant stored = row.value(flag);
        row.insert(flag, stored.typeId() == QMetaType::LongLong && stored.toLongLong() == 1);
    }
    return row;
}

int userVersion(SqliteConnection &connection)
{
    SqliteStatement statement(connection, "PRAGMA user_version");
    return statement.step() ? int(statement.column(0).toLongLong()) : 0;
}

// Brings the file to the current schema inside one transaction. Any failure rolls everything
// back, the file keeps its old version, and the error goes to the caller.
void prepareSchema(SqliteConnection &connection)
{
    SqliteTransaction transaction(connection);
    const int old = userVersion(connection);
    if (old == DatabaseService::schemaVersion) {
        transaction.commit();
        return;
    }
    if (old == 0) {
        connection.exec(createCredentials);
        connection.exec(createDevices);
        connection.exec(createEdiErrors);
        connection.exec(createEdiDelivered);
    } else if (old < DatabaseService::schemaVersion) {
        // A devices table created here already has every later column, so the additions only
        // apply to files whose table dates from version 2 on.
        if (old < 2)
            connection.exec(createDevices);
        if (old == 2)
            connection.exec("ALTER TABLE devices ADD COLUMN model_name TEXT");
        if (old >= 2 && old <= 3)
            connection.exec("ALTER TABLE devices ADD COLUMN model_image TEXT");
        if (old >= 2 && old <= 4)
            connection.exec("ALTER TABLE devices ADD COLUMN model_images TEXT");
        // Rows from before this column belong to no account and are not listed for any login.
        if (old >= 2 && old <= 5)
            connection.exec("ALTER TABLE devices ADD COLUMN domain TEXT NOT NULL DEFAULT ''");
        if (old >= 2 && old <= 6)
            connection.exec("ALTER TABLE devices ADD COLUMN archive_path TEXT");
        if (old < 8)
            connection.exec(createEdiErrors);
        // An older build that opened this file set its version back and left the table as it was.
        connection.exec(createEdiDelivered);
    }
    // A file from a newer build keeps its tables but is marked as this build's version.
    connection.exec("PRAGMA user_version = 9");
    static_assert(DatabaseService::schemaVersion == 9, "the pragma above writes the schema version");
    transaction.commit();
}

// The file holds the stored login: only its owner may read it, as the key and the log. SQLite
// would create it readable by everyone the umask allows, so a new file is made owner-only before
// SQLite opens it (an empty file is a new database to SQLite), and a file left readable by an
// older build loses its group and other bits. SQLite gives its journal the file's own bits.
void keepOwnerOnly(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return;
    }
    // Only the owner bits are kept: the "User" flags describe what this process may do, not the
    // file's mode, and for root they would add an execute bit.
    constexpr QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions now = file.permissions();
    if (now & others)
        file.setPermissions(now & owner);
}

std::unique_ptr<SqliteConnection> &sharedConnection()
{
    static std::unique_ptr<SqliteConnection> connection;
    return connection;
}

SqliteConnection &connection()
{
    std::unique_ptr<SqliteConnection> &shared = sharedConnection();
    if (!shared) {
        QDir().mkpath(Seam<Paths>::get().documentsDir());
        keepOwnerOnly(DatabaseService::databasePath());
        auto opened = std::make_unique<SqliteConnection>(DatabaseService::databasePath());
        prepareSchema(*opened); // on failure `opened` closes and the next operation tries again
        shared = std::move(opened);
    }
    return *shared;
}

} // namespace

DatabaseService::DatabaseService(const QString &domain, std::optional<FiscalTestMode> testMode)
    : accountDomain(domain), testMode(std::move(testMode))
{
}

QString DatabaseService::databasePath()
{
    return QDir(Seam<Paths>::get().documentsDir()).filePath(QStringLiteral("printer_app.db"));
}

void DatabaseService::closeSharedConnection()
{
    sharedConnection().reset();
}

QList<DeviceRecord> DatabaseService::loadAllDevices() const
{
    QList<DeviceRecord> devices;
    if (testMode) {
        for (DeviceRecord device : testMode->devices) {
            device.insert(QStringLiteral("domain"), accountDomain);
            devices.append(device);
        }
        return devices;
    }
    SqliteStatement statement(connection(), "SELECT * FROM devices WHERE domain = ? ORDER BY id ASC");
    statement.bind(1, accountDomain);
    while (statement.step())
        devices.append(deviceFromRow(statement.row()));
    return devices;
}

QString DatabaseService::insertDevice(const DeviceRecord &record) const
{
    const QVariant given = record.value(QStringLiteral("serial_id"));
    const QString serialId = (given.typeId() == QMetaType::QString && !given.toString().isEmpty())
                                 ? given.toString()
                                 : generateSerialId();
    SqliteStatement statement(connection(),
                              "INSERT INTO devices (domain, serial_id, device_type, vendor, model_id, model_name, "
                              "model_image, model_images, printer_name, datecs_x, manual_port, port, baud_rate, "
                              "data_bits, parity, stop_bits, raw_name, raw_path, archive_path, is_active) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    statement.bind(1, accountDomain);
    statement.bind(2, serialId);
    bindDeviceColumns(statement, record, 3);
    statement.run();
    return serialId;
}

void DatabaseService::updateDevice(qint64 id, const DeviceRecord &record) const
{
    SqliteStatement statement(connection(),
                              "UPDATE devices SET device_type = ?, vendor = ?, model_id = ?, model_name = ?, "
                              "model_image = ?, model_images = ?, printer_name = ?, datecs_x = ?, manual_port = ?, "
                              "port = ?, baud_rate = ?, data_bits = ?, parity = ?, stop_bits = ?, raw_name = ?, "
                              "raw_path = ?, archive_path = ?, is_active = ? WHERE id = ?");
    const int next = bindDeviceColumns(statement, record, 1);
    statement.bind(next, id);
    statement.run();
}

void DatabaseService::deleteDevice(qint64 id) const
{
    SqliteStatement statement(connection(), "DELETE FROM devices WHERE id = ?");
    statement.bind(1, id).run();
}

bool DatabaseService::isPortTaken(const QString &port, const std::optional<QString> &exceptSerialId) const
{
    if (!exceptSerialId) {
        SqliteStatement statement(connection(), "SELECT id FROM devices WHERE domain = ? AND port = ? LIMIT 1");
        statement.bindAll({accountDomain, port});
        return statement.step();
    }
    SqliteStatement statement(connection(),
                              "SELECT id FROM devices WHERE domain = ? AND port = ? AND serial_id != ? LIMIT 1");
    statement.bindAll({accountDomain, port, *exceptSerialId});
    return statement.step();
}

QString DatabaseService::generateSerialId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QSet<QString> DatabaseService::allSerialIds() const
{
    QSet<QString> ids;
    SqliteStatement statement(connection(), "SELECT serial_id FROM devices");
    while (statement.step())
        ids.insert(statement.column(0).toString());
    return ids;
}

void DatabaseService::updateDeviceModelData(qint64 id, const QVariant &modelImage, const QVariant &modelImages,
                                            const QVariant &modelName) const
{
    SqliteStatement statement(connection(),
                              "UPDATE devices SET model_name = ?, model_image = ?, model_images = ? WHERE id = ?");
    statement.bindAll({modelName, modelImage, modelImages, id}).run();
}

QList<QVariantMap> DatabaseService::loadEdiErrors(const QString &serialId) const
{
    QList<QVariantMap> rows;
    SqliteStatement statement(connection(), "SELECT * FROM edi_errors WHERE serial_id = ? ORDER BY id DESC LIMIT ?");
    statement.bindAll({serialId, ediErrorsListed});
    while (statement.step())
        rows.append(statement.row());
    return rows;
}

QString DatabaseService::ediTimeText(const QDateTime &at)
{
    // QDateTime carries milliseconds only, so the optional microseconds part never appears.
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

void DatabaseService::insertEdiError(const QDateTime &at, int attempt, const QString &deviceName,
                                     const QString &fileName, const QString &filePath, const QString &message,
                                     bool refused, const QString &serialId) const
{
    SqliteConnection &db = connection();
    {
        SqliteStatement statement(db,
                                  "INSERT INTO edi_errors (at, serial_id, device_name, file_name, file_path, attempt, "
                                  "refused, message) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        statement.bindAll({ediTimeText(at), serialId, deviceName, fileName, filePath, attempt, refused ? 1 : 0, message});
        statement.run();
    }
    {
        SqliteStatement statement(db, "DELETE FROM edi_errors WHERE at < ?");
        statement.bind(1, ediTimeText(at.addDays(-ediErrorDays))).run();
    }
    {
        SqliteStatement statement(
            db, "DELETE FROM edi_errors WHERE id <= (SELECT id FROM edi_errors ORDER BY id DESC LIMIT 1 OFFSET ?)");
        statement.bind(1, ediErrorsKept).run();
    }
}

int DatabaseService::deleteEdiErrorsOf(const QString &serialId, const QString &filePath) const
{
    SqliteConnection &db = connection();
    SqliteStatement statement(db, "DELETE FROM edi_errors WHERE serial_id = ? AND file_path = ?");
    statement.bindAll({serialId, filePath}).run();
    return db.changes();
}

void DatabaseService::clearEdiErrors() const
{
    SqliteStatement statement(connection(), "DELETE FROM edi_errors");
    statement.run();
}

QList<DatabaseService::EdiDelivered> DatabaseService::loadEdiDelivered(const QString &serialId) const
{
    QList<EdiDelivered> files;
    SqliteStatement statement(connection(),
                              "SELECT file_path, size, modified, changed, delivered_at FROM edi_delivered "
                              "WHERE serial_id = ? ORDER BY file_path");
    statement.bind(1, serialId);
    while (statement.step()) {
        EdiDelivered file;
        file.serialId = serialId;
        file.filePath = statement.column(0).toString();
        file.size = statement.column(1).toLongLong();
        file.modified = statement.column(2).toLongLong();
        file.changed = statement.column(3).toLongLong();
        file.at = QDateTime::fromString(statement.column(4).toString(), Qt::ISODateWithMs);
        files.append(file);
    }
    return files;
}

void DatabaseService::rememberEdiDelivered(const EdiDelivered &file) const
{
    SqliteStatement statement(connection(),
                              "INSERT OR REPLACE INTO edi_delivered (serial_id, file_path, size, modified, changed, "
                              "delivered_at) VALUES (?, ?, ?, ?, ?, ?)");
    statement.bindAll({file.serialId, file.filePath, file.size, file.modified, file.changed, ediTimeText(file.at)});
    statement.run();
}

void DatabaseService::forgetEdiDelivered(const QString &serialId, const QString &filePath) const
{
    SqliteStatement statement(connection(), "DELETE FROM edi_delivered WHERE serial_id = ? AND file_path = ?");
    statement.bindAll({serialId, filePath}).run();
}

void DatabaseService::upsertCredential(const QString &domain, const QString &passwordEnc,
                                       const QString &username) const
{
    SqliteConnection &db = connection();
    SqliteStatement first(db, "SELECT id FROM credentials LIMIT 1");
    if (!first.step()) {
        SqliteStatement insert(db, "INSERT INTO credentials (domain, username, password_enc) VALUES (?, ?, ?)");
        insert.bindAll({domain, username, passwordEnc}).run();
        return;
    }
    const QVariant id = first.column(0);
    SqliteStatement update(db, "UPDATE credentials SET domain = ?, username = ?, password_enc = ? WHERE id = ?");
    update.bindAll({domain, username, passwordEnc, id}).run();
}

std::optional<QVariantMap> DatabaseService::loadCredential() const
{
    SqliteStatement statement(connection(), "SELECT domain, username, password_enc FROM credentials LIMIT 1");
    if (!statement.step())
        return std::nullopt;
    return statement.row();
}

void DatabaseService::clearCredentials() const
{
    SqliteStatement statement(connection(), "DELETE FROM credentials");
    statement.run();
}
