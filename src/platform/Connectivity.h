#pragma once

#include <QList>
#include <QObject>

#include <memory>

// What the operating system says about the machine's network connections. The server link
// follows it to stop retrying while offline and to reconnect at once when the network returns.
//
// Contract: current() is the list of connection kinds present now; [None] means the system
// reports no network at all. When the platform cannot tell (no backend), the list holds
// Unknown, which counts as online: the bridge must never stay offline because a desktop lacks
// a network service. changed() is emitted with the new list whenever it differs from the last
// one; it is not emitted on subscription.
class Connectivity : public QObject
{
    Q_OBJECT
public:
    enum class Kind { None, Unknown, Ethernet, WiFi, Cellular, Bluetooth };
    Q_ENUM(Kind)

    using QObject::QObject;

    virtual QList<Kind> current() const = 0;

    // True when the kinds describe a present network: any kind other than None.
    static bool isOnline(const QList<Kind> &kinds)
    {
        for (Kind kind : kinds)
            if (kind != Kind::None)
                return true;
        return false;
    }

    static std::unique_ptr<Connectivity> createNative();

Q_SIGNALS:
    void changed(const QList<Connectivity::Kind> &kinds);
};
