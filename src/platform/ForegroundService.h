#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// The background service of mobile builds: a service with a permanent notification that keeps
// the process (and with it the server link) alive while the application is not in the
// foreground. Desktop builds have none; their implementation takes every call and does nothing.

// One notification of the service: shown again under the same id, it replaces the earlier one.
struct ServiceNotification
{
    enum class Level { min, low, normal, high };

    int id = 0;
    QString channelId;
    QString channelName;
    QString channelDescription;
    Level importance = Level::normal;
    Level priority = Level::normal;
    bool longText = false; // the whole body is shown when the notification is expanded
    QString title;
    QString body;

    bool operator==(const ServiceNotification &) const = default;
};

// What the system hands the running service, in the service's own context.
class ServiceInstance
{
public:
    using Handler = std::function<void(const QVariantMap &data)>;

    virtual ~ServiceInstance() = default;

    // Whether this system tells foreground services from background ones.
    virtual bool supportsForeground() const = 0;
    virtual void setAsForegroundService() = 0;
    // Runs `handler` for every event of that name the application sends from now on.
    virtual void on(const QString &event, Handler handler) = 0;
    // Sets up the system's notifications with the platform's default settings.
    virtual QCoro::Task<> initialiseNotifications() = 0;
    virtual void showNotification(const ServiceNotification &notification) = 0;
    virtual void cancelNotification(int id) = 0;
    // Ends the service; the process goes on.
    virtual void stopSelf() = 0;
    // Ends the whole process.
    virtual void exitProcess() = 0;
};

// The application's side: starting the service and sending it events.
class ForegroundService
{
public:
    // What runs in the service's context when the system starts it.
    using EntryPoint = std::function<QCoro::Task<>(ServiceInstance &service)>;

    virtual ~ForegroundService() = default;

    // Names the service's entry point; set once at program start, before start().
    virtual void configure(EntryPoint onStart) = 0;
    // Asks the system to start the service (a running one stays as it is).
    virtual void start() = 0;
    // Sends the running service one event with its data; dropped when none runs.
    virtual void invoke(const QString &event, const QVariantMap &data = {}) = 0;

    static std::unique_ptr<ForegroundService> createNative();
};

// Desktop systems: no background service; every call does nothing.
class NoForegroundService : public ForegroundService
{
public:
    void configure(EntryPoint) override {}
    void start() override {}
    void invoke(const QString &, const QVariantMap &) override {}
};
