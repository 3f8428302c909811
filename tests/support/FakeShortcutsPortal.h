#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTimer>
#include <QVariantMap>

// A shortcut as this double reads and writes it, independent of the bridge's own type.
struct FakePortalShortcut
{
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(FakePortalShortcut)

inline QDBusArgument &operator<<(QDBusArgument &argument, const FakePortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, FakePortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Stands in for the desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts)
// on its own connection to the test's private session bus, so the bridge's calls really cross
// the bus. It answers CreateSession and BindShortcuts as the portal does (the call returns the
// request object; the answer follows as that object's Response signal), takes
// org.freedesktop.portal.Session.Close, and emits Activated when told.
class FakeShortcutsPortal : public QDBusVirtualObject
{
public:
    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *path = "/org/freedesktop/portal/desktop";
    static constexpr const char *interface = "org.freedesktop.portal.GlobalShortcuts";

    struct Binding
    {
        QString session;
        QList<FakePortalShortcut> shortcuts;
        QString signature; // of the shortcut list as it arrived
    };

    bool offersShortcuts = true;
    uint sessionAnswer = 0;      // Response code of CreateSession (0 success, 1 cancelled, 2 other)
    uint bindAnswer = 0;         // Response code of BindShortcuts
    QStringList withheld;        // ids left out of the bound list
    bool holdSessionAnswer = false;

    QList<QVariantMap> sessionRequests; // options of each CreateSession
    QList<Binding> bindings;
    QStringList sessions;               // handles handed out
    QStringList closedSessions;
    int responses = 0; // Response signals sent; an Activated sent after one arrives after it

    FakeShortcutsPortal() : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal")))
    {
        qDBusRegisterMetaType<FakePortalShortcut>();
        qDBusRegisterMetaType<QList<FakePortalShortcut>>();
        bus.registerVirtualObject(QString::fromLatin1(path), this, QDBusConnection::SubPath);
    }
    ~FakeShortcutsPortal() override
    {
        bus.unregisterObject(QString::fromLatin1(path), QDBusConnection::UnregisterTree);
        bus.unregisterService(QString::fromLatin1(service));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    bool connected() const { return bus.isConnected(); }
    bool publish() { return bus.registerService(QString::fromLatin1(service)); }
    void withdraw() { bus.unregisterService(QString::fromLatin1(service)); }

    // The id the bridge gave the shortcut whose preferred trigger is `trigger`, in the last binding.
    QString idFor(const QString &trigger) const
    {
        if (bindings.isEmpty())
            return QString();
        for (const FakePortalShortcut &shortcut : bindings.last().shortcuts)
            if (shortcut.properties.value(QStringLiteral("preferred_trigger")).toString() == trigger)
                return shortcut.id;
        return QString();
    }

    void activate(const QString &session, const QString &shortcutId)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface),
                                                         QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << shortcutId << qulonglong(1234) << QVariantMap();
        bus.send(signal);
    }

    // Sends the CreateSession answer held back by holdSessionAnswer.
    void releaseSessionAnswer()
    {
        holdSessionAnswer = false;
        for (const auto &[request, results] : std::as_const(heldAnswers))
            respond(request, sessionAnswer, results);
        heldAnswers.clear();
    }

    QString introspect(const QString &) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.portal.GlobalShortcuts\">"
                              "<method name=\"CreateSession\"><arg type=\"a{sv}\" direction=\"in\"/>"
                              "<arg type=\"o\" direction=\"out\"/></method>"
                              "<method name=\"BindShortcuts\"><arg type=\"o\" direction=\"in\"/>"
                              "<arg type=\"a(sa{sv})\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"a{sv}\" direction=\"in\"/><arg type=\"o\" direction=\"out\"/></method>"
                              "<signal name=\"Activated\"><arg type=\"o\"/><arg type=\"s\"/><arg type=\"t\"/>"
                              "<arg type=\"a{sv}\"/></signal></interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session") && member == u"Close") {
            closedSessions.append(message.path());
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != QLatin1String(interface) || message.path() != QLatin1String(path))
            return false;
        if (!offersShortcuts) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("No such interface \"%1\"").arg(interface)));
            return true;
        }
        if (member == u"CreateSession") {
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
            sessionRequests.append(options);
            const QString request = objectPath(QStringLiteral("request"), message.service(),
                                               options.value(QStringLiteral("handle_token")).toString());
            const QString session = objectPath(QStringLiteral("session"), message.service(),
                                               options.value(QStringLiteral("session_handle_token")).toString());
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            QVariantMap results;
            if (sessionAnswer == 0) {
                sessions.append(session);
                results.insert(QStringLiteral("session_handle"), session); // text, as the portal sends it
            }
            if (holdSessionAnswer)
                heldAnswers.append({request, results});
            else
                respondLater(request, sessionAnswer, results);
            return true;
        }
        if (member == u"BindShortcuts") {
            const QList<QVariant> arguments = message.arguments();
            Binding binding;
            binding.session = qvariant_cast<QDBusObjectPath>(arguments.value(0)).path();
            const QDBusArgument list = qvariant_cast<QDBusArgument>(arguments.value(1));
            binding.signature = list.currentSignature();
            list >> binding.shortcuts;
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(3));
            bindings.append(binding);
            const QString request = objectPath(QStringLiteral("request"), message.service(),
                                               options.value(QStringLiteral("handle_token")).toString());
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            QList<FakePortalShortcut> bound;
            for (const FakePortalShortcut &shortcut : std::as_const(binding.shortcuts))
                if (!withheld.contains(shortcut.id))
                    bound.append(shortcut);
            QVariantMap results;
            if (bindAnswer == 0)
                results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
            respondLater(request, bindAnswer, results);
            return true;
        }
        return false;
    }

private:
    static QString objectPath(const QString &kind, QString sender, const QString &token)
    {
        sender.remove(0, 1).replace(u'.', u'_');
        return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, sender, token);
    }

    // The portal answers after the call has returned (it may show a dialog first).
    void respondLater(const QString &request, uint code, const QVariantMap &results)
    {
        QTimer::singleShot(0, this, [this, request, code, results] { respond(request, code, results); });
    }

    void respond(const QString &request, uint code, const QVariantMap &results)
    {
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << code << results;
        bus.send(signal);
        ++responses;
    }

    QDBusConnection bus;
    QList<QPair<QString, QVariantMap>> heldAnswers;
};
