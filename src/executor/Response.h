#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

// The parsed reply of one device frame: the data field, "OK" or "ERROR", and the device's
// status field. The framing parsers produce it; the executor turns it into a Command result.
struct Response
{
    QByteArray answer;
    QString status = QStringLiteral("OK");
    QByteArray statusBytes;

    static Response error(QByteArray statusBytes = {})
    {
        return Response{{}, QStringLiteral("ERROR"), std::move(statusBytes)};
    }

    bool operator==(const Response &) const = default;
};

// Byte lists travel in results as lists of numbers 0 to 255.
inline QVariantList byteList(const QByteArray &bytes)
{
    QVariantList list;
    list.reserve(bytes.size());
    for (char c : bytes)
        list.append(int(quint8(c)));
    return list;
}

// Each character of a data text stands for one byte.
inline QByteArray textBytes(const QString &text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        bytes[i] = char(text.at(i).unicode() & 0xFF);
    return bytes;
}

inline QString bytesText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}
