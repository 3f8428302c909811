#pragma once

#include "platform/ForegroundService.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

#include <optional>

// The service's context as a test sees it: records what the service did and plays events to
// the handlers it subscribed.
class FakeServiceInstance : public ServiceInstance
{
public:
    bool supportsForeground() const override { return foregroundSupported; }
    void setAsForegroundService() override { ++foregroundCalls; }
    void on(const QString &event, Handler handler) override
    {
        subscribed.append(event);
        handlers.insert(event, std::move(handler));
    }
    QCoro::Task<> initialiseNotifications() override
    {
        ++initialiseCalls;
        co_return;
    }
    void showNotification(const ServiceNotification &notification) override
    {
        shown.append(notification);
        visible = notification;
    }
    void cancelNotification(int id) override
    {
        cancelled.append(id);
        if (visible && visible->id == id)
            visible.reset();
    }
    void stopSelf() override { ++stopCalls; }
    void exitProcess() override { ++exitCalls; }

    // Plays one event from the application; false when the service did not subscribe to it.
    bool send(const QString &event, const QVariantMap &data = {})
    {
        const auto handler = handlers.value(event);
        if (!handler)
            return false;
        handler(data);
        return true;
    }

    bool foregroundSupported = true;
    int foregroundCalls = 0;
    int initialiseCalls = 0;
    int stopCalls = 0;
    int exitCalls = 0;
    QStringList subscribed; // in the order of subscription
    QList<ServiceNotification> shown;
    QList<int> cancelled;
    std::optional<ServiceNotification> visible; // what the notification area shows now

private:
    QMap<QString, Handler> handlers;
};

// The application's side: records starts and events, and runs the configured entry point on its
// FakeServiceInstance, to which every later event is handed while the service runs.
class FakeForegroundService : public ForegroundService
{
public:
    void configure(EntryPoint onStart) override { entryPoint = std::move(onStart); }
    void start() override
    {
        ++startCalls;
        if (running || !entryPoint)
            return;
        running = true;
        entryTask.emplace(entryPoint(instance));
    }
    void invoke(const QString &event, const QVariantMap &data) override
    {
        invoked.append({event, data});
        if (!running)
            return;
        const int stopsBefore = instance.stopCalls;
        instance.send(event, data);
        if (instance.stopCalls > stopsBefore)
            running = false;
    }

    // The events the application sent, with their data.
    QList<QPair<QString, QVariantMap>> invoked;
    int startCalls = 0;
    bool running = false;
    FakeServiceInstance instance;

private:
    EntryPoint entryPoint;
    std::optional<QCoro::Task<>> entryTask;
};
