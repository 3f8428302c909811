#include "platform/NetworkInformationConnectivity.h"

#include <QNetworkInformation>

NetworkInformationConnectivity::NetworkInformationConnectivity(QObject *parent) : Connectivity(parent)
{
    backend = QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend();
    if (backend) {
        QNetworkInformation *info = QNetworkInformation::instance();
        connect(info, &QNetworkInformation::reachabilityChanged, this, &NetworkInformationConnectivity::refresh);
        connect(info, &QNetworkInformation::transportMediumChanged, this, &NetworkInformationConnectivity::refresh);
    }
    last = current();
}

QList<Connectivity::Kind> NetworkInformationConnectivity::current() const
{
    const QNetworkInformation *info = backend ? QNetworkInformation::instance() : nullptr;
    if (!info)
        return {Kind::Unknown};
    using Reachability = QNetworkInformation::Reachability;
    using Medium = QNetworkInformation::TransportMedium;
    switch (info->reachability()) {
    case Reachability::Disconnected:
        return {Kind::None};
    case Reachability::Unknown:
        return {Kind::Unknown};
    case Reachability::Local:
    case Reachability::Site:
    case Reachability::Online:
        break;
    }
    switch (info->transportMedium()) {
    case Medium::Ethernet:
        return {Kind::Ethernet};
    case Medium::WiFi:
        return {Kind::WiFi};
    case Medium::Cellular:
        return {Kind::Cellular};
    case Medium::Bluetooth:
        return {Kind::Bluetooth};
    case Medium::Unknown:
        break;
    }
    return {Kind::Unknown};
}

void NetworkInformationConnectivity::refresh()
{
    // Reachability and medium arrive as separate signals; announce only a real change.
    const QList<Kind> now = current();
    if (now == last)
        return;
    last = now;
    Q_EMIT changed(now);
}
