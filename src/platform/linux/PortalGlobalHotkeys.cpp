#include "platform/linux/PortalGlobalHotkeys.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

#include <algorithm>

namespace {

const char requestInterface[] = "org.freedesktop.portal.Request";
const char sessionInterface[] = "org.freedesktop.portal.Session";

// The portal names its session as text (older portals as an object path).
QString sessionFrom(const QVariantMap &results)
{
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    if (handle.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return handle.value<QDBusObjectPath>().path();
    return handle.toString();
}

QString keyName(Qt::Key key)
{
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(int(key - Qt::Key_F1) + 1);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    return QString();
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

PortalGlobalHotkeys::PortalGlobalHotkeys(QDBusConnection bus, std::unique_ptr<GlobalHotkeys> fallback)
    : bus(std::move(bus)), fallback(std::move(fallback))
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
    if (this->fallback)
        this->fallback->onRefused = [this](const QList<HotkeyRefusal> &refusals) { _report(refusals); };
}

PortalGlobalHotkeys::~PortalGlobalHotkeys()
{
    unregisterAll();
}

bool PortalGlobalHotkeys::isWaylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(u"wayland", Qt::CaseInsensitive) == 0
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString PortalGlobalHotkeys::triggerFor(QKeyCombination keys)
{
    const QString key = keyName(keys.key());
    if (key.isEmpty())
        return QString();
    QStringList parts;
    const Qt::KeyboardModifiers modifiers = keys.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        parts.append(QStringLiteral("CTRL"));
    if (modifiers & Qt::AltModifier)
        parts.append(QStringLiteral("ALT"));
    if (modifiers & Qt::ShiftModifier)
        parts.append(QStringLiteral("SHIFT"));
    if (modifiers & Qt::MetaModifier)
        parts.append(QStringLiteral("LOGO"));
    parts.append(key);
    return parts.join(u'+');
}

std::optional<QString> PortalGlobalHotkeys::registerHotkey(QKeyCombination keys, const QString &description,
                                                           std::function<void()> onPressed)
{
    const QString trigger = triggerFor(keys);
    if (trigger.isEmpty())
        return QStringLiteral("the key has no place on this keyboard");
    if (stage == Stage::Fallback)
        return fallback->registerHotkey(keys, description, std::move(onPressed));
    if (!bus.isConnected()) {
        if (!fallback)
            return QStringLiteral("no D-Bus session bus to reach the desktop portal");
        stage = Stage::Fallback;
        return fallback->registerHotkey(keys, description, std::move(onPressed));
    }
    const QString id = trigger.toLower();
    if (std::any_of(shortcuts.begin(), shortcuts.end(), [&id](const Shortcut &s) { return s.id == id; }))
        return QStringLiteral("the combination is registered already");

    // A session binds its shortcuts once: one more combination needs a session of its own, with
    // all of them.
    if (stage == Stage::Binding || stage == Stage::Bound) {
        _unwatchRequest();
        _closeSession(sessionPath);
        sessionPath.clear();
        stage = Stage::Idle;
    }
    shortcuts.push_back({id, keys, description, std::move(onPressed)});
    if (stage == Stage::Idle)
        _scheduleStart();
    return std::nullopt;
}

void PortalGlobalHotkeys::unregisterAll()
{
    if (stage == Stage::Fallback) {
        fallback->unregisterAll();
        return;
    }
    if (stage == Stage::CreatingSession && !watchedRequest.isEmpty()) {
        // The session may still come; it is closed when it does.
        abandoned.append(watchedRequest);
        watchedRequest.clear();
    }
    _unwatchRequest();
    _closeSession(sessionPath);
    sessionPath.clear();
    shortcuts.clear();
    stage = Stage::Idle;
}

void PortalGlobalHotkeys::_scheduleStart()
{
    if (startScheduled)
        return;
    startScheduled = true;
    // Registrations made together (one after the other on the event loop) are bound together.
    QTimer::singleShot(0, this, [this] {
        startScheduled = false;
        _start();
    });
}

void PortalGlobalHotkeys::_start()
{
    if (stage != Stage::Idle || shortcuts.empty())
        return;
    _createSession();
}

QString PortalGlobalHotkeys::_requestPath(const QString &token) const
{
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalGlobalHotkeys::_createSession()
{
    stage = Stage::CreatingSession;
    const int number = ++tokens;
    const QString token = QStringLiteral("quillmarsh%1").arg(number);
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), QStringLiteral("quillmarsh_session%1").arg(number)}};
    _request(QStringLiteral("CreateSession"), {options}, token);
}

void PortalGlobalHotkeys::_bind()
{
    // Subscribed once the portal has answered: with Qt 6.4, a subscription made in the first
    // moments of a new session bus connection (as at construction) was seen to receive nothing.
    if (!watchingActivations)
        watchingActivations = bus.connect(QString::fromLatin1(service), QString::fromLatin1(path),
                                          QString::fromLatin1(interface), QStringLiteral("Activated"), this,
                                          SLOT(_onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    stage = Stage::Binding;
    PortalShortcuts list;
    for (const Shortcut &shortcut : shortcuts)
        list.append({shortcut.id,
                     {{QStringLiteral("description"), shortcut.description},
                      {QStringLiteral("preferred_trigger"), triggerFor(shortcut.keys)}}});
    const QString token = QStringLiteral("quillmarsh%1").arg(++tokens);
    const QVariantMap options{{QStringLiteral("handle_token"), token}};
    _request(QStringLiteral("BindShortcuts"),
             {QVariant::fromValue(QDBusObjectPath(sessionPath)), QVariant::fromValue(list), QString(), options}, token);
}

void PortalGlobalHotkeys::_request(const QString &method, const QList<QVariant> &arguments, const QString &token)
{
    // Watched before the call, so an answer that comes at once is not missed.
    const QString expected = _requestPath(token);
    _watchRequest(expected);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, expected, method](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        const bool current = watchedRequest == expected;
        if (reply.isError()) {
            if (abandoned.removeAll(expected))
                bus.disconnect(QString::fromLatin1(service), expected, QString::fromLatin1(requestInterface),
                               QStringLiteral("Response"), this, SLOT(_onResponse(uint, QVariantMap, QDBusMessage)));
            if (!current)
                return;
            _unwatchRequest();
            if (method == QLatin1String("CreateSession"))
                _portalUnavailable(reply.error().message());
            else
                _refuseAll(QStringLiteral("the desktop portal could not bind the shortcuts: %1")
                               .arg(reply.error().message()));
            return;
        }
        // Portals before the request tokens answer on a path of their own choosing.
        const QString actual = reply.value().path();
        if (actual == expected)
            return;
        if (current) {
            _unwatchRequest();
            _watchRequest(actual);
        } else if (abandoned.contains(expected)) {
            abandoned.append(actual);
            bus.connect(QString::fromLatin1(service), actual, QString::fromLatin1(requestInterface),
                        QStringLiteral("Response"), this, SLOT(_onResponse(uint, QVariantMap, QDBusMessage)));
        }
    });
}

void PortalGlobalHotkeys::_watchRequest(const QString &requestPath)
{
    watchedRequest = requestPath;
    bus.connect(QString::fromLatin1(service), requestPath, QString::fromLatin1(requestInterface),
                QStringLiteral("Response"), this, SLOT(_onResponse(uint, QVariantMap, QDBusMessage)));
}

void PortalGlobalHotkeys::_unwatchRequest()
{
    if (watchedRequest.isEmpty())
        return;
    bus.disconnect(QString::fromLatin1(service), watchedRequest, QString::fromLatin1(requestInterface),
                   QStringLiteral("Response"), this, SLOT(_onResponse(uint, QVariantMap, QDBusMessage)));
    watchedRequest.clear();
}

void PortalGlobalHotkeys::_onResponse(uint response, const QVariantMap &results, const QDBusMessage &message)
{
    const QString requestPath = message.path();
    if (abandoned.contains(requestPath)) {
        abandoned.removeAll(requestPath);
        bus.disconnect(QString::fromLatin1(service), requestPath, QString::fromLatin1(requestInterface),
                       QStringLiteral("Response"), this, SLOT(_onResponse(uint, QVariantMap, QDBusMessage)));
        if (response == 0)
            _closeSession(sessionFrom(results));
        return;
    }
    if (requestPath.isEmpty() || requestPath != watchedRequest)
        return;
    _unwatchRequest();

    if (stage == Stage::CreatingSession) {
        if (response != 0) {
            _refuseAll(QStringLiteral("the desktop portal opened no session (answer %1)").arg(response));
            return;
        }
        sessionPath = sessionFrom(results);
        if (sessionPath.isEmpty()) {
            _refuseAll(QStringLiteral("the desktop portal named no session"));
            return;
        }
        _bind();
        return;
    }
    if (stage != Stage::Binding)
        return;
    if (response != 0) {
        _refuseAll(response == 1 ? QStringLiteral("the shortcuts were declined")
                                 : QStringLiteral("the desktop portal could not bind the shortcuts"));
        return;
    }
    stage = Stage::Bound;
    // A portal that leaves the list out has bound what it was given.
    if (!results.contains(QStringLiteral("shortcuts")))
        return;
    QStringList granted;
    for (const PortalShortcut &bound : qdbus_cast<PortalShortcuts>(results.value(QStringLiteral("shortcuts"))))
        granted.append(bound.id);
    QList<HotkeyRefusal> refusals;
    for (auto it = shortcuts.begin(); it != shortcuts.end();) {
        if (granted.contains(it->id)) {
            ++it;
            continue;
        }
        refusals.append({it->keys, QStringLiteral("the desktop did not grant the combination")});
        it = shortcuts.erase(it);
    }
    _report(refusals);
}

void PortalGlobalHotkeys::_onActivated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong,
                                       const QVariantMap &)
{
    if (stage != Stage::Bound || session.path() != sessionPath)
        return;
    for (const Shortcut &shortcut : shortcuts) {
        if (shortcut.id == shortcutId) {
            // The callback may register or unregister keys, so run a copy.
            auto callback = shortcut.onPressed;
            if (callback)
                callback();
            return;
        }
    }
}

void PortalGlobalHotkeys::_portalUnavailable(const QString &reason)
{
    if (!fallback) {
        _refuseAll(QStringLiteral("the desktop portal offers no global shortcuts: %1").arg(reason));
        return;
    }
    stage = Stage::Fallback;
    QList<HotkeyRefusal> refusals;
    std::vector<Shortcut> moving;
    moving.swap(shortcuts);
    for (Shortcut &shortcut : moving) {
        if (auto error = fallback->registerHotkey(shortcut.keys, shortcut.description, std::move(shortcut.onPressed)))
            refusals.append({shortcut.keys, *error});
    }
    _report(refusals);
}

void PortalGlobalHotkeys::_refuseAll(const QString &reason)
{
    QList<HotkeyRefusal> refusals;
    for (const Shortcut &shortcut : shortcuts)
        refusals.append({shortcut.keys, reason});
    shortcuts.clear();
    stage = sessionPath.isEmpty() ? Stage::Idle : Stage::Bound;
    _report(refusals);
}

void PortalGlobalHotkeys::_closeSession(const QString &session)
{
    if (session.isEmpty() || !bus.isConnected())
        return;
    bus.send(QDBusMessage::createMethodCall(QString::fromLatin1(service), session, QString::fromLatin1(sessionInterface),
                                            QStringLiteral("Close")));
}

void PortalGlobalHotkeys::_report(const QList<HotkeyRefusal> &refusals)
{
    if (!refusals.isEmpty() && onRefused)
        onRefused(refusals);
}
