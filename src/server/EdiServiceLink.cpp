#include "server/EdiServiceLink.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace EdiServiceLink {

EdiSendResult resultOf(const EdiSendOutcome &outcome)
{
    auto reasonOr = [&outcome](const QString &fallback) {
        return outcome.error && !outcome.error->isEmpty() ? *outcome.error : fallback;
    };
    if (outcome.ok) {
        const QByteArray answer = QJsonDocument(QJsonObject::fromVariantMap(outcome.data)).toJson(QJsonDocument::Compact);
        return EdiSendResult{true, false, QString::fromUtf8(answer)};
    }
    if (outcome.answered)
        return EdiSendResult{false, true, reasonOr(u"rejected"_s)};
    return EdiSendResult{false, false, reasonOr(u"not sent"_s)};
}

QCoro::Task<EdiSendResult> send(QPointer<SocketService> link, DeviceRecord device, QString fileName, QByteArray bytes)
{
    if (!link)
        co_return EdiSendResult{false, false, u"not connected"_s};
    co_return resultOf(co_await link->sendEdiAsync(std::move(device), std::move(fileName), std::move(bytes)));
}

} // namespace EdiServiceLink
