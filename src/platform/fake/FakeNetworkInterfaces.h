#pragma once

#include "platform/NetworkInterfaces.h"

// Interfaces made up by a test: the listing it sets, returned as it is.
class FakeNetworkInterfaces : public NetworkInterfaces
{
public:
    Listing addresses() const override
    {
        ++listings;
        return listing;
    }

    Listing listing;
    mutable int listings = 0;
};
