#pragma once

#include "platform/GlobalHotkeys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <vector>

class QDBusMessage;

// One shortcut as the portal's calls carry it: its id and properties (D-Bus type (sa{sv})).
struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;
Q_DECLARE_METATYPE(PortalShortcut)
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);

// Global hot keys through the desktop portal's global shortcuts
// (org.freedesktop.portal.GlobalShortcuts on the session bus), the way a Wayland compositor grants
// them: the bridge opens a session, binds its shortcuts there with the combinations as preferred
// triggers, and the portal signals Activated for a bound shortcut whichever window has the focus.
//
// The portal answers later (it may ask the user), so registerHotkey only requests: the
// combinations registered in one turn of the event loop are bound together (a session binds
// once), and the ones the portal does not grant go to onRefused. When the portal has no global
// shortcuts, every combination goes to `fallback` instead (its refusals to onRefused too); without
// a fallback they are refused.
class PortalGlobalHotkeys : public QObject, public GlobalHotkeys
{
    Q_OBJECT
public:
    explicit PortalGlobalHotkeys(QDBusConnection bus, std::unique_ptr<GlobalHotkeys> fallback = {});
    ~PortalGlobalHotkeys() override;

    std::optional<QString> registerHotkey(QKeyCombination keys, const QString &description,
                                          std::function<void()> onPressed) override;
    // Closes the session; answers still due for it are dropped.
    void unregisterAll() override;

    // The combination as the desktop portal writes preferred triggers ("CTRL+SHIFT+F10"); empty
    // for a key it has no name for.
    static QString triggerFor(QKeyCombination keys);
    // True in a Wayland session (XDG_SESSION_TYPE says so, or WAYLAND_DISPLAY is set).
    static bool isWaylandSession();

    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *path = "/org/freedesktop/portal/desktop";
    static constexpr const char *interface = "org.freedesktop.portal.GlobalShortcuts";

private Q_SLOTS:
    void _onResponse(uint response, const QVariantMap &results, const QDBusMessage &message);
    void _onActivated(const QDBusObjectPath &session, const QString &shortcutId, qulonglong timestamp,
                      const QVariantMap &options);

private:
    struct Shortcut
    {
        QString id;
        QKeyCombination keys;
        QString description;
        std::function<void()> onPressed;
    };
    enum class Stage
    {
        Idle,            // nothing asked of the portal yet
        CreatingSession, // CreateSession sent, its answer due
        Binding,         // BindShortcuts sent, its answer due
        Bound,           // the session's shortcuts are bound
        Fallback,        // the portal has no global shortcuts: the fallback has the keys
    };

    void _scheduleStart();
    void _start();
    void _createSession();
    void _bind();
    // Sends a portal call whose answer comes as a Response signal on a request object.
    void _request(const QString &method, const QList<QVariant> &arguments, const QString &token);
    void _watchRequest(const QString &requestPath);
    void _unwatchRequest();
    void _portalUnavailable(const QString &reason);
    void _refuseAll(const QString &reason);
    void _closeSession(const QString &sessionPath);
    void _report(const QList<HotkeyRefusal> &refusals);
    QString _requestPath(const QString &token) const;

    QDBusConnection bus;
    std::unique_ptr<GlobalHotkeys> fallback;
    Stage stage = Stage::Idle;
    bool startScheduled = false;
    bool watchingActivations = false;
    std::vector<Shortcut> shortcuts;
    QString sessionPath;
    QString watchedRequest;   // the request whose Response is awaited; empty when none
    QStringList abandoned;    // session requests of released keys: their sessions are closed on arrival
    int tokens = 0;
};
