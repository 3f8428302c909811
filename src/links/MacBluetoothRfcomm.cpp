#include "links/MacBluetoothRfcomm.h"

#include "platform/Seam.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <memory>

namespace MacBluetoothRfcomm {

namespace {

// One request in flight. Shared between the waiting task and the component's answer, so
// whichever ends last frees it.
class Call : public QObject
{
    Q_OBJECT
public:
    void finish(const RfcommChannel::Reply &answer)
    {
        if (done)
            return;
        done = true;
        reply = answer;
        Q_EMIT finished();
    }

    bool done = false;
    RfcommChannel::Reply reply;

Q_SIGNALS:
    void finished();
};

// GCC 12 cannot compile string literals inside coroutine bodies; the texts are made here.
QVariantMap addressArguments(const QString &address) { return QVariantMap{{QStringLiteral("address"), address}}; }
QString noAnswerText(std::chrono::milliseconds timeout)
{
    return QStringLiteral("no answer within %1 s").arg(double(timeout.count()) / 1000.0);
}
QString methodName(const char *name) { return QString::fromLatin1(name); }

QCoro::Task<RfcommChannel::Reply> request(QString method, QVariantMap arguments,
                                          std::optional<std::chrono::milliseconds> timeout)
{
    auto call = std::make_shared<Call>();
    Seam<RfcommChannel>::get().call(method, arguments, [call](RfcommChannel::Reply reply) { call->finish(reply); });
    if (!call->done) {
        if (timeout) {
            co_await qCoro(call.get(), &Call::finished, *timeout);
            if (!call->done)
                co_return RfcommChannel::Reply{false, {}, noAnswerText(*timeout)};
        } else {
            co_await qCoro(call.get(), &Call::finished);
        }
    }
    co_return call->reply;
}

} // namespace

bool isPort(const QString &port) { return port.startsWith(u"bt:", Qt::CaseInsensitive); }

QString addressOf(const QString &port) { return port.mid(3); }

QString label(const QString &port)
{
    if (!isPort(port))
        return port;
    const QString address = addressOf(port);
    for (const PairedDevice &device : paired()) {
        if (device.address == address && !device.name.isEmpty())
            return QStringLiteral("%1 (Bluetooth)").arg(device.name);
    }
    return QStringLiteral("%1 (Bluetooth)").arg(address);
}

QList<PairedDevice> paired() { return {}; }

QCoro::Task<Outcome> open(QString address, std::chrono::milliseconds timeout)
{
    const RfcommChannel::Reply reply = co_await request(methodName("open"), addressArguments(address), timeout);
    co_return Outcome{reply.ok, reply.error};
}

QCoro::Task<Outcome> close(QString address)
{
    const RfcommChannel::Reply reply = co_await request(methodName("close"), addressArguments(address), std::nullopt);
    co_return Outcome{reply.ok, reply.error};
}

QCoro::Task<WriteOutcome> write(QString address, QByteArray bytes)
{
    QVariantMap arguments = addressArguments(address);
    arguments.insert(methodName("data"), bytes);
    const RfcommChannel::Reply reply = co_await request(methodName("write"), arguments, std::nullopt);
    if (!reply.ok)
        co_return WriteOutcome{false, reply.error};
    co_return WriteOutcome{reply.result.isValid() && reply.result.toBool(), QString()};
}

Events *events()
{
    static QPointer<Events> shared;
    static QPointer<RfcommChannel> source;
    if (!shared)
        shared = new Events();
    // Follows the channel in place, so a test double put in later is heard as well.
    RfcommChannel *channel = &Seam<RfcommChannel>::get();
    if (source != channel) {
        if (source)
            QObject::disconnect(source, nullptr, shared, nullptr);
        source = channel;
        QObject::connect(channel, &RfcommChannel::event, shared, &Events::message);
    }
    return shared;
}

QMetaObject::Connection listen(const QString &address, QObject *context, std::function<void(const QByteArray &)> onData)
{
    return QObject::connect(events(), &Events::message, context, [address, onData = std::move(onData)](const QVariant &message) {
        const QVariantMap map = message.toMap();
        const QVariant data = map.value(QStringLiteral("data"));
        if (map.value(QStringLiteral("address")).toString() != address || data.typeId() != QMetaType::QByteArray)
            return;
        onData(data.toByteArray());
    });
}

} // namespace MacBluetoothRfcomm

#include "MacBluetoothRfcomm.moc"
