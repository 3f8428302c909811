#pragma once

#include "platform/Connectivity.h"

// Connectivity through Qt's QNetworkInformation, which has a backend per desktop OS
// (NetworkManager on Linux, the Network List Manager on Windows). Where no backend loads, the
// machine is reported online with an Unknown kind and no change is ever announced.
class NetworkInformationConnectivity : public Connectivity
{
    Q_OBJECT
public:
    explicit NetworkInformationConnectivity(QObject *parent = nullptr);

    QList<Kind> current() const override;
    bool hasBackend() const { return backend; }

private:
    void refresh();

    bool backend = false;
    QList<Kind> last;
};
