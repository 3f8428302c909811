#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The computer's network interfaces as the operating system lists them.
//
// Contract: addresses() gives the text form of every address of every interface, IPv4 and IPv6
// alike ("192.168.1.20", "fe80::1%eth0"), interface by interface in the system's order. When the
// system refuses the listing, `error` says why and `addresses` holds what was collected before.
class NetworkInterfaces
{
public:
    struct Listing
    {
        QStringList addresses;
        std::optional<QString> error;
    };

    virtual ~NetworkInterfaces() = default;
    virtual Listing addresses() const = 0;

    static std::unique_ptr<NetworkInterfaces> createNative();
};
