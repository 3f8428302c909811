#include "server/RequestPayloads.h"

#include <QJsonValue>
#include <QList>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

bool isPresent(const DeviceRecord &record, const QString &key)
{
    const auto it = record.constFind(key);
    return it != record.constEnd() && !it->isNull();
}

QJsonValue jsonOf(const QVariant &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue::fromVariant(value);
}

} // namespace

std::optional<QString> RequestPayloads::vendorFor(const DeviceRecord &record)
{
    const QString type = record.value(u"device_type"_s).toString();
    if (type == u"pos"_s)
        return u"pay_terminal"_s;
    if (type == u"parallel"_s)
        return u"direct"_s;
    if (type == u"local"_s || type == u"share"_s || type == u"path"_s || type == u"edi"_s)
        return type;
    if (!isPresent(record, u"vendor"_s))
        return std::nullopt;
    return record.value(u"vendor"_s).toString().toLower();
}

OrderedJson RequestPayloads::registerPayload(const QString &domain, const DeviceRecord &record)
{
    const QString type = record.value(u"device_type"_s).toString();
    const std::optional<QString> vendor = vendorFor(record);
    OrderedJson payload;
    payload.add(u"domain"_s, domain)
        .add(u"type"_s, jsonOf(record.value(u"device_type"_s)))
        .add(u"serial"_s, jsonOf(record.value(u"serial_id"_s)))
        .add(u"vendor"_s, vendor ? QJsonValue(*vendor) : QJsonValue(QJsonValue::Null));
    if (isPresent(record, u"printer_name"_s))
        payload.add(u"name"_s, jsonOf(record.value(u"printer_name"_s)));
    else
        payload.add(u"name"_s, jsonOf(record.value(u"raw_name"_s)));
    if (type == u"pos"_s) {
        const QString manufacturer = record.value(u"vendor"_s).toString().toLower();
        if (!manufacturer.isEmpty())
            payload.add(u"manufacturer"_s, manufacturer);
    }
    if (type == u"serial"_s && record.value(u"vendor"_s).toString() == u"datecs"_s)
        payload.add(u"x"_s, record.value(u"datecs_x"_s).toBool());
    static const QList<std::pair<QString, QString>> optionalMembers = {
        {u"ports"_s, u"port"_s},          {u"baudRate"_s, u"baud_rate"_s}, {u"dataBits"_s, u"data_bits"_s},
        {u"parity"_s, u"parity"_s},       {u"stopBits"_s, u"stop_bits"_s}, {u"path"_s, u"raw_path"_s},
    };
    for (const auto &[member, column] : optionalMembers)
        if (isPresent(record, column))
            payload.add(member, jsonOf(record.value(column)));
    return payload;
}

OrderedJson RequestPayloads::unregisterPayload(const QString &domain, const QString &serialId)
{
    return OrderedJson().add(u"domain"_s, domain).add(u"serial"_s, serialId);
}

OrderedJson RequestPayloads::loginPayload(const QString &domain, const QString &user, const QString &pass)
{
    return OrderedJson().add(u"domain"_s, domain).add(u"user"_s, user).add(u"pass"_s, pass);
}

QString RequestPayloads::ediFrame(const QString &id, const DeviceRecord &record, const QString &fileName,
                                  const QByteArray &bytes)
{
    const QByteArray head = OrderedJson().add(u"id"_s, id).add(u"event"_s, u"edi"_s).toJson();
    const QByteArray fields = OrderedJson()
                                  .add(u"serial"_s, jsonOf(record.value(u"serial_id"_s)))
                                  .add(u"name"_s, jsonOf(record.value(u"raw_name"_s)))
                                  .add(u"file_name"_s, fileName)
                                  .add(u"size"_s, qint64(bytes.size()))
                                  .toJson();
    // {"id":…,"event":"edi","data":{"serial":…,"size":…,"data":"<base64>"}}
    constexpr qsizetype chunk = 3 * 16 * 1024; // whole base64 groups, so the pieces join up
    QString text;
    text.reserve(head.size() + fields.size() + (bytes.size() + 2) / 3 * 4 + 32);
    text += QString::fromUtf8(head.chopped(1));
    text += u",\"data\":"_s;
    text += QString::fromUtf8(fields.chopped(1));
    text += u",\"data\":\""_s;
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        text += QLatin1StringView(
            QByteArray::fromRawData(bytes.constData() + at, qMin(chunk, bytes.size() - at)).toBase64());
    text += u"\"}}"_s;
    return text;
}
