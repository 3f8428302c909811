#include "store/LegacyImportService.h"

#include "logging/DebugPrint.h"
#include "platform/MachineIdentity.h"
#include "platform/OffLoop.h"
#include "platform/Seam.h"
#include "store/DeviceFieldRules.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"
#include "store/StoreError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int keyBytes = 24; // AES-192

// Reads a regular file of bounded size; throws StoreError otherwise. Runs off the event loop.
QByteArray readSettingsFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw StoreError(u"The old settings file %1 does not exist"_s.arg(path));
    if (!info.isFile())
        throw StoreError(u"The old settings file %1 is not a regular file"_s.arg(path));
    if (info.size() > LegacyImportService::maxFileBytes)
        throw StoreError(u"The old settings file %1 is too large"_s.arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(u"Cannot read the old settings file %1: %2"_s.arg(path, file.errorString()));
    QByteArray bytes = file.read(LegacyImportService::maxFileBytes + 1);
    if (bytes.size() > LegacyImportService::maxFileBytes)
        throw StoreError(u"The old settings file %1 is too large"_s.arg(path));
    return bytes;
}

std::optional<QJsonObject> parseObject(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

const QRegularExpression &leadingScheme()
{
    static const QRegularExpression pattern(u"^[a-z]+://"_s, QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &trailingSlashes()
{
    static const QRegularExpression pattern(u"/+$"_s);
    return pattern;
}

// The value of one hexadecimal digit; -1 for anything else.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

} // namespace

QString LegacyImportResult::summary() const
{
    QString text = u"Imported %1 device"_s.arg(imported);
    if (imported != 1)
        text += u's';
    if (duplicates > 0)
        text += u", %1 already here"_s.arg(duplicates);
    if (unsupported > 0)
        text += u", %1 not supported"_s.arg(unsupported);
    return text;
}

std::optional<QByteArray> LegacyImportService::builtInIv()
{
#ifdef QUILLMARSH_LEGACY_IV
    const QByteArray hex(QUILLMARSH_LEGACY_IV);
    if (!hex.isEmpty())
        return QByteArray::fromHex(hex);
#endif
    return std::nullopt;
}

LegacyImportService::LegacyImportService(DatabaseService database, std::optional<QByteArray> legacyIv)
    : database(std::move(database)), legacyIv(std::move(legacyIv))
{
}

std::optional<QString> LegacyImportService::legacyFilePath()
{
    const QString appData = qEnvironmentVariable("APPDATA");
    if (appData.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(appData + u"/Tallyhaven/storage/data.json"_s);
}

QCoro::Task<std::optional<QString>> LegacyImportService::findLegacyFile()
{
    const std::optional<QString> path = legacyFilePath();
    if (!path)
        co_return std::nullopt;
    const QString file = *path;
    bool accepted = false;
    try {
        QCoro::Task<bool> reading = runOffLoop<bool>([file] { return hasSettings(readSettingsFile(file)); });
        accepted = co_await reading;
    } catch (const std::exception &) {
        accepted = false;
    }
    if (!accepted)
        co_return std::nullopt;
    co_return file;
}

bool LegacyImportService::hasSettings(const QByteArray &text)
{
    const std::optional<QJsonObject> root = parseObject(text);
    if (!root)
        return false;
    const QJsonValue account = root->value(u"account"_s);
    if (account.isObject()) {
        const QJsonValue domain = account.toObject().value(u"domain"_s);
        if (domain.isString() && !domain.toString().isEmpty())
            return true;
    }
    const QJsonValue printers = root->value(u"printers"_s);
    return printers.isArray() && !printers.toArray().isEmpty();
}

std::optional<QString> LegacyImportService::_str(const QJsonValue &value)
{
    QString text;
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    case QJsonValue::Bool:
        text = value.toBool() ? u"true"_s : u"false"_s;
        break;
    case QJsonValue::Double: {
        const QVariant number = value.toVariant();
        text = number.typeId() == QMetaType::Double
            ? QString::number(number.toDouble(), 'g', QLocale::FloatingPointShortest)
            : QString::number(number.toLongLong());
        break;
    }
    case QJsonValue::String:
        text = value.toString();
        break;
    case QJsonValue::Array:
        text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Object:
        text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        break;
    }
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<qint64> LegacyImportService::_int(const QJsonValue &value)
{
    if (value.isDouble()) {
        const QVariant number = value.toVariant();
        if (number.typeId() != QMetaType::Double)
            return number.toLongLong();
    }
    const std::optional<QString> text = _str(value);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 parsed = text->toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return parsed;
}

bool LegacyImportService::_flag(const QJsonValue &value, bool absent)
{
    if (value.isUndefined() || value.isNull())
        return absent;
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() == 1.0;
    if (value.isString())
        return value.toString() == u"1"_s || value.toString() == u"true"_s;
    return false;
}

std::optional<DeviceRecord> LegacyImportService::mapDevice(const QJsonObject &printer)
{
    const std::optional<QString> serialId = _str(printer.value(u"id"_s));
    const std::optional<QString> type = _str(printer.value(u"printer_type"_s));
    if (!serialId || !type)
        return std::nullopt;
    // The old program had no EDI folders; a kind is matched exactly as it wrote them.
    const DeviceKindInfo *kind = DeviceKinds::find(*type);
    if (!kind || kind->key != *type || kind->key == u"edi")
        return std::nullopt;
    const bool fiscal = kind->fiscal;

    DeviceRecord record{{u"serial_id"_s, *serialId},
                        {u"device_type"_s, *type},
                        {u"is_active"_s, _flag(printer.value(u"is_active"_s), true)}};
    const auto put = [&record](const QString &key, const auto &value) {
        if (value)
            record.insert(key, *value);
    };
    if (!fiscal) {
        put(u"raw_name"_s, _str(printer.value(u"raw_name"_s)));
        put(u"raw_path"_s, _str(printer.value(u"raw_path"_s)));
        return record;
    }

    if (*type == u"pos"_s) {
        std::optional<QString> vendor = _str(printer.value(u"vendor_brand"_s));
        if (!vendor)
            vendor = _str(printer.value(u"vendor"_s));
        record.insert(u"vendor"_s, vendor.value_or(u"datecs"_s));
    } else {
        put(u"vendor"_s, _str(printer.value(u"vendor"_s)));
    }
    put(u"model_id"_s, _str(printer.value(u"manufacture_model_id"_s)));
    put(u"model_name"_s, _str(printer.value(u"vendor_model"_s)));
    const std::optional<QString> image = _str(printer.value(u"image"_s));
    if (image && !image->contains(u"no-image"_s))
        record.insert(u"model_image"_s, *image);
    put(u"printer_name"_s, _str(printer.value(u"printer_name"_s)));
    record.insert(u"datecs_x"_s, _flag(printer.value(u"X"_s), false));
    record.insert(u"manual_port"_s, _flag(printer.value(u"manual_port"_s), false));
    put(u"port"_s, _str(printer.value(u"ports"_s)));
    put(u"baud_rate"_s, _int(printer.value(u"baudRate"_s)));
    put(u"data_bits"_s, _int(printer.value(u"dataBits"_s)));
    put(u"parity"_s, _str(printer.value(u"parity"_s)));
    put(u"stop_bits"_s, _str(printer.value(u"stopBits"_s)));
    return record;
}

QString LegacyImportService::normalizeDomain(const QString &text)
{
    QString domain = text.trimmed();
    domain.remove(leadingScheme());
    domain.remove(trailingSlashes());
    return domain;
}

QCoro::Task<std::optional<QString>> LegacyImportService::machineId()
{
    QCoro::Task<std::optional<QString>> asking = Seam<MachineIdentity>::get().machineId();
    co_return co_await asking;
}

QString LegacyImportService::decryptPassword(const QString &hex, const QString &machineId) const
{
    return _decrypt(legacyIv, hex, machineId);
}

QString LegacyImportService::_decrypt(const std::optional<QByteArray> &iv, const QString &hex, const QString &machineId)
{
    if (!iv || iv->size() != ivBytes)
        throw StoreError(u"this build cannot read the old program's passwords"_s);

    QByteArray cipher;
    cipher.reserve(hex.size() / 2);
    // Two digits per byte; an odd last digit is ignored.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigit(hex.at(i));
        const int low = hexDigit(hex.at(i + 1));
        if (high < 0 || low < 0)
            throw StoreError(u"the old password is not hexadecimal"_s);
        cipher.append(char(high << 4 | low));
    }

    QByteArray digest = QCryptographicHash::hash(machineId.toUtf8(), QCryptographicHash::Sha256);
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    QByteArray plain(cipher.size() + 16, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    const bool ok = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_192_ctr(), nullptr,
                              reinterpret_cast<const unsigned char *>(digest.constData()),
                              reinterpret_cast<const unsigned char *>(iv->constData()))
            == 1
        && EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1
        && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char *>(plain.data()), &written,
                             reinterpret_cast<const unsigned char *>(cipher.constData()), int(cipher.size()))
            == 1
        && EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(plain.data()) + written, &last) == 1;
    OPENSSL_cleanse(digest.data(), size_t(digest.size()));
    if (!ok) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        throw StoreError(u"the old password cannot be decrypted"_s);
    }
    plain.truncate(written + last);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(plain);
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    if (decoder.hasError())
        throw StoreError(u"the old password is not UTF-8"_s);
    return text;
}

QCoro::Task<LegacyImportResult> LegacyImportService::run(QString file) const
{
    // This object may be gone when the waits below end: everything it holds is copied first.
    const DatabaseService store = database;
    const std::optional<QByteArray> iv = legacyIv;

    QCoro::Task<QByteArray> reading = runOffLoop<QByteArray>([file] { return readSettingsFile(file); });
    const QByteArray bytes = co_await reading;
    const std::optional<QJsonObject> root = parseObject(bytes);
    if (!root)
        throw StoreError(u"The old settings file is not a JSON object"_s);

    LegacyImportResult result;
    const QJsonValue accountValue = root->value(u"account"_s);
    const QJsonObject account = accountValue.isObject() ? accountValue.toObject() : QJsonObject();
    result.domain = normalizeDomain(_str(account.value(u"domain"_s)).value_or(QString()));

    if (const std::optional<QString> hex = _str(account.value(u"password"_s))) {
        QCoro::Task<std::optional<QString>> asking = machineId();
        const std::optional<QString> identity = co_await asking;
        if (identity) {
            try {
                result.password = _decrypt(iv, *hex, *identity);
            } catch (const StoreError &) {
                // An unreadable password is no failure: the login screen asks for it.
                result.password.reset();
            }
        }
    }

    QSet<QString> known = store.allSerialIds();
    const QJsonValue printers = root->value(u"printers"_s);
    const QJsonArray list = printers.isArray() ? printers.toArray() : QJsonArray();
    for (const QJsonValue &entry : list) {
        if (!entry.isObject())
            continue;
        const QJsonObject printer = entry.toObject();
        const std::optional<DeviceRecord> record = mapDevice(printer);
        if (!record) {
            ++result.unsupported;
            continue;
        }
        const QString serialId = DeviceFields::serialId(*record);
        if (known.contains(serialId)) {
            ++result.duplicates;
            continue;
        }
        // A row is held to the rules of every other save; one the editor would refuse (a blank
        // name, no line, a relative folder, an id with control characters) is not supported.
        if (!DeviceFieldRules::check(DeviceFieldRules::entryOf(*record)).isEmpty()) {
            ++result.unsupported;
            continue;
        }
        const QString ownDomain = normalizeDomain(_str(printer.value(u"ref_domain"_s)).value_or(QString()));
        DatabaseService rowStore = store;
        rowStore.setDomain(ownDomain.isEmpty() ? result.domain : ownDomain);
        rowStore.insertDevice(*record);
        known.insert(serialId);
        ++result.imported;
    }
    result.username = _str(account.value(u"username"_s)).value_or(QString());
    debugPrint(u"[App] Old settings read from %1: %2"_s.arg(file, result.summary()));
    co_return result;
}
