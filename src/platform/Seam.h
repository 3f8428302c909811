#pragma once

#include <memory>

// Holds the process-wide implementation of one platform interface. The OS implementation is
// created on first use; a test puts its double in place with override() and removes it with
// override(nullptr). Only the event-loop thread touches these.
template <typename Interface>
class Seam
{
public:
    static Interface &get()
    {
        if (overridden)
            return *overridden;
        if (!native)
            native = Interface::createNative();
        return *native;
    }

    static void override(Interface *replacement) { overridden = replacement; }

private:
    static inline std::unique_ptr<Interface> native;
    static inline Interface *overridden = nullptr;
};
