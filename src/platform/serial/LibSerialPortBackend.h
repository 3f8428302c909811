#pragma once

#include "platform/SerialBackend.h"

// Serial lines through libserialport (the same library on every desktop system).
class LibSerialPortBackend : public SerialBackend
{
public:
    QStringList enumerate() override;
    std::unique_ptr<SerialPort> portByName(const QString &name, SerialError *error) override;
};
