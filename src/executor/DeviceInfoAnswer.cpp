#include "executor/DeviceInfoAnswer.h"

#include <QByteArray>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

QString DeviceInfoAnswer::text(const CommandResult &result)
{
    const QVariant answer = result.value(u"answer"_s);
    const bool noAnswer = !answer.isValid() || answer.isNull()
                          || (answer.typeId() == QMetaType::QVariantList && answer.toList().isEmpty())
                          || (answer.typeId() == QMetaType::QString && answer.toString().isEmpty());
    const QString status = result.value(u"status"_s).toString();
    if (status != u"OK" || noAnswer) {
        const QString message = result.value(u"message"_s).toString();
        // The generic failure carries the message "ok", which must not read as success here.
        if (message.isEmpty() || (status != u"OK" && message == u"ok"))
            return status;
        return message;
    }
    if (answer.typeId() == QMetaType::QVariantList) {
        QString bytes;
        for (const QVariant &byte : answer.toList())
            bytes.append(QChar(char16_t(quint8(byte.toInt()))));
        return bytes;
    }
    QString compact = answer.toString();
    compact.remove(QRegularExpression(u"\\s"_s));
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(compact.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded)
        return QString::fromLatin1(*decoded);
    return answer.toString();
}
