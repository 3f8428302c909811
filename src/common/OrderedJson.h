#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

// Writes a JSON object whose members keep the order they were added in. Several peers compare
// member order (server frames, the register payload, the popup's state file), and QJsonObject
// sorts its keys, so frames are written through this instead. Every key and scalar value is
// escaped by Qt's own JSON writer.
class OrderedJson
{
public:
    OrderedJson &add(const QString &key, const QJsonValue &value);
    OrderedJson &add(const QString &key, const OrderedJson &nested);
    // A member whose value is already JSON text (an array or object written elsewhere).
    OrderedJson &addRaw(const QString &key, const QByteArray &json);

    bool isEmpty() const { return members.isEmpty(); }
    QByteArray toJson() const;

    // Compact JSON text of one value, as Qt escapes it.
    static QByteArray encodeValue(const QJsonValue &value);
    // The same text for what QJsonValue::fromVariant would make of `value`. Strings, whole
    // numbers, booleans and lists of them (every command result) are written straight away;
    // anything else goes through Qt's writer.
    static QByteArray encodeVariant(const QVariant &value);
    static void appendVariant(QByteArray &out, const QVariant &value);
    static void appendString(QByteArray &out, const QString &text);

private:
    QList<QPair<QString, QByteArray>> members;
};
