#include "common/CommandResultJson.h"

#include "common/OrderedJson.h"

#include <QStringList>

namespace CommandResultJson {

QByteArray write(const CommandResult &result)
{
    static const QStringList order{QStringLiteral("protocol"), QStringLiteral("answer"),  QStringLiteral("status"),
                                   QStringLiteral("status_bytes"), QStringLiteral("message"), QStringLiteral("serial"),
                                   QStringLiteral("vendor"),   QStringLiteral("file_path"), QStringLiteral("file_name")};
    OrderedJson json;
    for (const QString &key : order) {
        const auto it = result.constFind(key);
        if (it != result.cend())
            json.addRaw(key, OrderedJson::encodeVariant(*it));
    }
    for (auto it = result.cbegin(); it != result.cend(); ++it) {
        if (!order.contains(it.key()))
            json.addRaw(it.key(), OrderedJson::encodeVariant(it.value()));
    }
    return json.toJson();
}

} // namespace CommandResultJson
