#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

// The values the EDI watcher hands out: to its owner (send outcomes, errors), to the home screen
// (last results) and to the progress popup (batch progress).

// What the service made of one file.
struct EdiSendResult
{
    bool ok = false;      // the service accepted the file
    bool refused = false; // the service answered and refused it
    QString message;      // the service's answer, the refusal reason, or why it was not sent
};

// The last outcome of one EDI device, for the home screen.
struct EdiLastResult
{
    QString file;
    QDateTime at; // local time
    bool ok = false;
    QString message;

    bool operator==(const EdiLastResult &) const = default;
};

using EdiLastResults = QMap<QString, EdiLastResult>; // serial_id -> last outcome

// One failed send, handed to the owner for the error table.
struct EdiError
{
    QDateTime at; // local time
    QString serial;
    std::optional<QString> deviceName; // the device's raw_name, absent when it has none
    QString file;
    QString path;
    int attempts = 0;
    bool refused = false;
    QString message;
};

// Progress of the open batch, for the progress popup.
struct EdiBatchProgress
{
    int total = 0;
    int ok = 0;
    int failed = 0;
    bool finished = false;
    bool quiet = false; // only retries of undelivered files so far: nothing worth a popup
    std::optional<QString> file; // the file just handled
    std::optional<bool> fileOk;
    std::optional<QString> fileMessage;

    bool operator==(const EdiBatchProgress &) const = default;
};
