#include "common/OrderedJson.h"

#include <QJsonArray>
#include <QJsonDocument>

QByteArray OrderedJson::encodeValue(const QJsonValue &value)
{
    // QJsonDocument only writes arrays and objects; wrap the value and strip the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

OrderedJson &OrderedJson::add(const QString &key, const QJsonValue &value)
{
    members.append({key, encodeValue(value)});
    return *this;
}

OrderedJson &OrderedJson::add(const QString &key, const OrderedJson &nested)
{
    members.append({key, nested.toJson()});
    return *this;
}

OrderedJson &OrderedJson::addRaw(const QString &key, const QByteArray &json)
{
    members.append({key, json});
    return *this;
}

QByteArray OrderedJson::toJson() const
{
    QByteArray out;
    out.reserve(64);
    out.append('{');
    bool first = true;
    for (const auto &[key, json] : members) {
        if (!first)
            out.append(',');
        first = false;
        out.append(encodeValue(key));
        out.append(':');
        out.append(json);
    }
    out.append('}');
    return out;
}
