#include "common/OrderedJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>

QByteArray OrderedJson::encodeValue(const QJsonValue &value)
{
    // QJsonDocument only writes arrays and objects; wrap the value and strip the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

void OrderedJson::appendString(QByteArray &out, const QString &text)
{
    // Text without quotes, backslashes, control characters or surrogates is written as its UTF-8,
    // which is what Qt writes for it; the rest is left to Qt's escaping.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'"' || u == u'\\' || (u >= 0xD800 && u <= 0xDFFF)) {
            out.append(encodeValue(QJsonValue(text)));
            return;
        }
    }
    out.append('"');
    out.append(text.toUtf8());
    out.append('"');
}

void OrderedJson::appendVariant(QByteArray &out, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        appendString(out, value.toString());
        return;
    case QMetaType::Bool:
        out.append(value.toBool() ? "true" : "false");
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        out.append(QByteArray::number(value.toLongLong()));
        return;
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (std::isfinite(number)) {
            out.append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
            return;
        }
        out.append(encodeValue(QJsonValue::fromVariant(value)));
        return;
    }
    case QMetaType::QVariantList: {
        out.append('[');
        bool first = true;
        for (const QVariant &item : value.toList()) {
            if (!first)
                out.append(',');
            first = false;
            appendVariant(out, item);
        }
        out.append(']');
        return;
    }
    default:
        out.append(encodeValue(QJsonValue::fromVariant(value)));
    }
}

QByteArray OrderedJson::encodeVariant(const QVariant &value)
{
    QByteArray out;
    appendVariant(out, value);
    return out;
}

OrderedJson &OrderedJson::add(const QString &key, const QJsonValue &value)
{
    QByteArray json;
    if (value.isString())
        appendString(json, value.toString());
    else
        json = encodeValue(value);
    members.append({key, json});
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
        appendString(out, key);
        out.append(':');
        out.append(json);
    }
    out.append('}');
    return out;
}
