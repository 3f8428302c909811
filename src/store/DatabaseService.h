#pragma once

#include "common/FiscalTestMode.h"
#include "common/Records.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The bridge's one persistent store: the configured devices, the EDI send failures and the
// stored login, in the SQLite file "printer_app.db" in the user's documents directory.
//
// All DatabaseService objects of a process share one connection. It is opened by the first
// operation of any of them (creating or upgrading the file to schema version 9 in one
// transaction) and stays open for the life of the process; if opening fails, the operation fails
// and the next one tries again. An object itself holds only its `domain`, so it is cheap to copy.
//
// Every operation runs synchronously on the calling (event-loop) thread and throws StoreError
// when the database fails; the message is SQLite's text. Callers that run in the background
// (EDI failures, model synchronisation, start-up clearing) catch and log it. No value ever
// becomes part of the SQL text: all of them are bound as parameters.
//
// Device records (DeviceRecord, column name -> value) read from the file keep their SQL types
// (qint64, QString, invalid QVariant for NULL), except the flags `datecs_x`, `manual_port` and
// `is_active`, which read as bool: true exactly when the stored value is the integer 1. Written
// flags are 1 exactly when the record holds the bool true, else 0 (an int 1 is not true). Any
// other key missing from a record, or holding an invalid QVariant, is written as NULL; a QString
// is written as text even when empty.
class DatabaseService
{
public:
    static constexpr int schemaVersion = 9;
    static constexpr int ediErrorsKept = 5000;   // newest rows kept by insertEdiError
    static constexpr int ediErrorDays = 30;      // older rows are dropped by insertEdiError
    static constexpr int ediErrorsListed = 200;  // rows returned by loadEdiErrors

    // `domain` scopes the device operations; the credentials and EDI operations ignore it. With a
    // fiscal test mode the mode's virtual devices stand in for the stored ones.
    explicit DatabaseService(const QString &domain = QString(), std::optional<FiscalTestMode> testMode = std::nullopt);

    const std::optional<FiscalTestMode> &fiscalTestMode() const { return testMode; }

    const QString &domain() const { return accountDomain; }
    void setDomain(const QString &domain) { accountDomain = domain; }

    // "printer_app.db" in Paths::documentsDir().
    static QString databasePath();
    // Closes the shared connection (the next operation opens the file again). Tests use it to
    // move between files; the bridge itself keeps the connection until it exits.
    static void closeSharedConnection();

    // --- devices (scoped by domain) ---

    // The devices of this domain, oldest first, each carrying `id`. In the fiscal test mode the
    // simulator's virtual devices with this domain are returned and the file is not touched.
    QList<DeviceRecord> loadAllDevices() const;
    // Inserts the record under this object's domain (the record's own `domain` is ignored) and
    // returns the serial_id used: the record's when it is non-empty text, else a new one from
    // generateSerialId(). A serial_id that exists already fails on the unique constraint.
    QString insertDevice(const DeviceRecord &record) const;
    // Rewrites the row `id` from the record, leaving its domain and serial_id as they are.
    void updateDevice(qint64 id, const DeviceRecord &record) const;
    void deleteDevice(qint64 id) const;
    // Whether a device of this domain uses `port` (exact text: "com3" is not "COM3"). With
    // `exceptSerialId`, that device itself does not count.
    bool isPortTaken(const QString &port, const std::optional<QString> &exceptSerialId = std::nullopt) const;
    // A random version-4 UUID: 36 characters, lower-case hexadecimal, 8-4-4-4-12.
    static QString generateSerialId();
    // Every serial_id in the file, of all domains.
    QSet<QString> allSerialIds() const;
    // Sets model_image, model_images (JSON array text) and model_name of row `id`; each value is
    // text or an invalid QVariant for NULL.
    void updateDeviceModelData(qint64 id, const QVariant &modelImage, const QVariant &modelImages,
                               const QVariant &modelName) const;

    // --- EDI send failures (all domains) ---

    // Rows of the device (keys id, at, serial_id, device_name, file_name, file_path, attempt,
    // refused, message; attempt and refused as qint64), newest first, at most 200.
    QList<QVariantMap> loadEdiErrors(const QString &serialId) const;
    // Stores one failure, `at` written as local ISO-8601 text with milliseconds
    // ("2025-03-01T14:05:09.123"), then drops rows more than 30 days older than `at` (by text
    // comparison) and all but the 5000 newest rows. The three statements are not one transaction.
    void insertEdiError(const QDateTime &at, int attempt, const QString &deviceName, const QString &fileName,
                        const QString &filePath, const QString &message, bool refused,
                        const QString &serialId) const;
    // Deletes the failures of one file of one device; returns how many rows went.
    int deleteEdiErrorsOf(const QString &serialId, const QString &filePath) const;
    void clearEdiErrors() const;

    // --- EDI files delivered but still in their EDI folder (all domains) ---

    // A file the service accepted whose move to the Bak folder failed, with the status it had
    // then (size and time stamps in nanoseconds since the epoch). It is not sent again while it
    // keeps that status; the EDI watcher keeps these rows in step with what it finds.
    struct EdiDelivered
    {
        QString serialId;
        QString filePath;
        qint64 size = 0;
        qint64 modified = 0;
        qint64 changed = 0;
        QDateTime at; // when the service accepted it (local time, milliseconds)

        bool operator==(const EdiDelivered &) const = default;
    };
    // The device's rows, by path.
    QList<EdiDelivered> loadEdiDelivered(const QString &serialId) const;
    // Stores the row, replacing the one of the same device and path.
    void rememberEdiDelivered(const EdiDelivered &file) const;
    void forgetEdiDelivered(const QString &serialId, const QString &filePath) const;

    // --- stored login (one row at most, not scoped by domain) ---

    // Inserts the login, or overwrites the first stored row when there is one.
    void upsertCredential(const QString &domain, const QString &passwordEnc, const QString &username) const;
    // The first stored row with keys domain, username, password_enc; nothing when there is none.
    std::optional<QVariantMap> loadCredential() const;
    void clearCredentials() const;

    // The local ISO-8601 text `at` is stored as (and compared by) in the EDI error table.
    static QString ediTimeText(const QDateTime &at);

private:
    QString accountDomain;
    std::optional<FiscalTestMode> testMode;
};
