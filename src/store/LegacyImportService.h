#pragma once

#include "common/Records.h"
#include "store/DatabaseService.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

// What an import of the previous generation's settings brought.
struct LegacyImportResult
{
    QString domain;                  // normalised; may be empty
    QString username;                // may be empty
    std::optional<QString> password; // nothing when the file has none or it cannot be read
    int imported = 0;
    int duplicates = 0;  // printers whose serial_id the store already holds
    int unsupported = 0; // printers of a kind the bridge does not take, or without an id

    // "Imported 3 devices, 1 already here", with ", 2 not supported" when there are such.
    QString summary() const;
};

// Imports the login and the printers of the previous generation of the product from its settings
// file (%APPDATA%\Tallyhaven\storage\data.json). Printers the bridge supports and does not know
// yet are added to the device store under their own domain (or the account's); those it knows,
// in any domain, are left alone, so a second import adds nothing.
//
// The old program stored the password encrypted with AES-192-CTR under a key derived from the
// computer's identity (MachineIdentity) and a fixed IV of its own. That IV is not part of the
// source: a build gets it through the CMake setting QUILLMARSH_LEGACY_IV, and without it no
// password is read back (the import still brings the domain, the user name and the printers).
// The password is never logged.
//
// Stateless apart from its settings: every call reads the file anew. Failures throw StoreError.
class LegacyImportService
{
public:
    static constexpr int ivBytes = 16;
    // Larger files are not settings of the old program; they are not read.
    static constexpr qint64 maxFileBytes = 16 * 1024 * 1024;

    // The old program's IV as this build was given it; nothing when the build has none.
    static std::optional<QByteArray> builtInIv();

    // `database` is only used for its connection: every printer is inserted under its own domain.
    // `legacyIv` must be 16 bytes to read passwords; any other value reads none.
    explicit LegacyImportService(DatabaseService database = DatabaseService(),
                                 std::optional<QByteArray> legacyIv = builtInIv());

    // APPDATA/Tallyhaven/storage/data.json; nothing when APPDATA is not set.
    static std::optional<QString> legacyFilePath();
    // The old settings file when it exists and hasSettings() accepts it; any failure gives nothing.
    static QCoro::Task<std::optional<QString>> findLegacyFile();
    // True for a JSON object with an `account` whose `domain` is non-empty text, or else with a
    // non-empty `printers` array.
    static bool hasSettings(const QByteArray &text);

    // Imports `file`. Throws StoreError when the file cannot be read or is not a JSON object, and
    // when a write to the store fails (printers inserted before it stay).
    QCoro::Task<LegacyImportResult> run(QString file) const;

    // The Device record of one old printer, or nothing when the bridge does not take it (no `id`,
    // no `printer_type`, or a kind other than serial, pos, parallel, local, path and share).
    static std::optional<DeviceRecord> mapDevice(const QJsonObject &printer);
    // Trimmed, without a leading scheme ("https://", any letter case) and trailing slashes.
    static QString normalizeDomain(const QString &text);
    // The computer's identity (MachineIdentity seam).
    static QCoro::Task<std::optional<QString>> machineId();
    // The old program's password from its hexadecimal stored form. Throws StoreError on a pair
    // that is not hexadecimal, on bytes that are not UTF-8 and when this service has no IV.
    QString decryptPassword(const QString &hex, const QString &machineId) const;

private:
    // Any value as trimmed text; nothing for null, absent or what trims to empty.
    static std::optional<QString> _str(const QJsonValue &value);
    // An integer as it is; anything else parsed from its text as a decimal integer, or nothing.
    static std::optional<qint64> _int(const QJsonValue &value);
    // Absent: `absent`. Otherwise true for the boolean true, the number 1, "1" and "true".
    static bool _flag(const QJsonValue &value, bool absent);
    static QString _decrypt(const std::optional<QByteArray> &iv, const QString &hex, const QString &machineId);

    DatabaseService database;
    std::optional<QByteArray> legacyIv;
};
