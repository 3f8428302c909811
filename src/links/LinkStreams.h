#pragma once

#include "links/DeviceLinks.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

// The broadcast stream of received byte chunks of every open link of one manager. A device
// keeps one stream object for the manager's lifetime, so a pointer the executor holds across a
// wait never dangles; tearing the stream down drops every listener (they receive nothing more)
// and makes it unavailable until the link is set up again.
class LinkStreams
{
public:
    explicit LinkStreams(QObject *owner) : owner(owner) {}

    // Tears down the device's earlier stream and gives the fresh one to feed.
    ReplyStream *start(const QString &serial)
    {
        tearDown(serial);
        ReplyStream *&stream = streams[serial];
        if (!stream)
            stream = new ReplyStream(owner);
        live.insert(serial);
        return stream;
    }

    void tearDown(const QString &serial)
    {
        live.remove(serial);
        if (ReplyStream *stream = streams.value(serial))
            QObject::disconnect(stream, &ReplyStream::chunk, nullptr, nullptr);
    }

    void tearDownAll()
    {
        const QList<QString> serials = live.values();
        for (const QString &serial : serials)
            tearDown(serial);
    }

    // The device's stream while its link is set up, else nullptr.
    ReplyStream *get(const QString &serial) const { return live.contains(serial) ? streams.value(serial) : nullptr; }

    QList<QString> serials() const { return live.values(); }

private:
    QObject *owner;
    QHash<QString, ReplyStream *> streams;
    QSet<QString> live;
};
