#pragma once

#include <QString>

#include <stdexcept>

// Failure of the local store: a database error (the text is SQLite's own message, e.g.
// "UNIQUE constraint failed: devices.serial_id"), a key file that cannot be used, or a stored
// password that cannot be decrypted. Messages never contain a password or a key.
class StoreError : public std::runtime_error
{
public:
    explicit StoreError(const QString &message)
        : std::runtime_error(message.toStdString()), text(message)
    {
    }

    // The message as shown to the user or written to the log.
    const QString &message() const { return text; }

private:
    QString text;
};
