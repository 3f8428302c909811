#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

// The message channel to a native RFCOMM (Bluetooth serial) component, as desktop Macs have it:
// requests on the channel "quillmarsh/bt_rfcomm" ("open", "close", "write" with a map of
// arguments) and received data on "quillmarsh/bt_rfcomm/events". Where no such component
// exists, every request fails and no event ever comes.
class RfcommChannel : public QObject
{
    Q_OBJECT
public:
    static constexpr auto requestChannel = "quillmarsh/bt_rfcomm";
    static constexpr auto eventChannel = "quillmarsh/bt_rfcomm/events";

    // Outcome of one request: a result (possibly empty), or a failure with its text.
    struct Reply
    {
        bool ok = false;
        QVariant result;
        QString error;
    };

    using QObject::QObject;

    // Sends a request; `done` is called once, on the event loop, when the component answers.
    // It may never be called when the component stays silent.
    virtual void call(const QString &method, const QVariantMap &arguments, std::function<void(Reply)> done) = 0;

    static std::unique_ptr<RfcommChannel> createNative();

Q_SIGNALS:
    // One message of the event channel, as the component sent it (normally a map with
    // `address` and `data`).
    void event(const QVariant &message);
};
