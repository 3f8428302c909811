#pragma once

#include "platform/MachineIdentity.h"

// The computer's identity as the test sets it; counts the questions.
class FakeMachineIdentity : public MachineIdentity
{
public:
    QCoro::Task<std::optional<QString>> machineId() override
    {
        ++calls;
        co_return id;
    }
    std::optional<QString> id;
    int calls = 0;
};
