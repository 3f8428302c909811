#pragma once

#include "platform/RfcommChannel.h"

// Systems without a native RFCOMM component: every request fails at once (on the event loop).
class NoRfcommChannel : public RfcommChannel
{
    Q_OBJECT
public:
    void call(const QString &method, const QVariantMap &arguments, std::function<void(Reply)> done) override;
};
