#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// The computer's identity as the previous generation of the product read it: the key of the
// passwords it stored is derived from it. Nothing when the system has no such identity or it
// cannot be read; an answer never fails otherwise.
class MachineIdentity
{
public:
    virtual ~MachineIdentity() = default;
    virtual QCoro::Task<std::optional<QString>> machineId() = 0;

    static std::unique_ptr<MachineIdentity> createNative();
};

// Systems the previous generation never ran on: there is no identity to read.
class UnavailableMachineIdentity : public MachineIdentity
{
public:
    QCoro::Task<std::optional<QString>> machineId() override { co_return std::nullopt; }
};
