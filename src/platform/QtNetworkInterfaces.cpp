#include "platform/QtNetworkInterfaces.h"

#include <QNetworkInterface>

NetworkInterfaces::Listing QtNetworkInterfaces::addresses() const
{
    // Qt reports no listing error of its own: a failure shows as an empty list.
    Listing listing;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            listing.addresses.append(entry.ip().toString());
    }
    return listing;
}
