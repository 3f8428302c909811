#pragma once

#include "common/Records.h"
#include "links/LinkWriter.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// What the executor needs of the link managers. The managers implement CommandLinks; the
// executor only ever sees that interface, so it is built and tested with fakes.

// Byte chunks arriving from one device, in order. A broadcast: every command subscribes for its
// own reply (connect before writing) and disconnects when done, so a stream outlives any number
// of subscribers. The manager that owns the link owns the stream.
class ReplyStream : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void chunk(const QByteArray &bytes);
};

// Outcome of a blocking write on a serial line.
struct SerialWriteResult
{
    bool ok = false;         // false: the line raised an error (text in `error`)
    qint64 written = 0;      // bytes the line accepted before the time-out
    QString error;
};

// The link of one device while it is up: where its replies arrive and how bytes reach it.
struct DeviceLink
{
    ReplyStream *stream = nullptr;
    LinkWriter writer;
};

// One kind of link as the executor sees it. The executor asks its kinds in routing order (mobile
// Bluetooth, TCP, USB, then serial lines and desktop Bluetooth channels) and takes the first that
// routes the record; that kind alone decides whether the device can be reached.
class CommandLinks
{
public:
    virtual ~CommandLinks() = default;

    // Commands of this record travel over this kind of link.
    virtual bool routes(const DeviceRecord &device) const = 0;
    // The device's link while it is up, else nothing. `quiet`: a keep-alive probe, whose routine
    // writes are not logged.
    virtual std::optional<DeviceLink> linkFor(const QString &serial, const DeviceRecord &device, bool quiet) = 0;
    // The executor's log line for a routed device without a link, "%1" standing for its id.
    virtual QString notConnectedLine(const DeviceRecord &device) const = 0;
    // Whether that line is written for keep-alive probes too (else only for commands).
    virtual bool notConnectedLoud() const { return false; }
};
