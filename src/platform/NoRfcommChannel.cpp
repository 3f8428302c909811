#include "platform/NoRfcommChannel.h"

#include <QTimer>

void NoRfcommChannel::call(const QString &method, const QVariantMap &, std::function<void(Reply)> done)
{
    QTimer::singleShot(0, this, [method, done = std::move(done)] {
        done(Reply{false, {}, QStringLiteral("no Bluetooth RFCOMM component on this system (%1)").arg(method)});
    });
}
