#pragma once

#include "platform/NetworkInterfaces.h"

// The listing of Qt Network, which reads the OS's own interface table on every platform.
class QtNetworkInterfaces : public NetworkInterfaces
{
public:
    Listing addresses() const override;
};
