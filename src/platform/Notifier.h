#pragma once

#include <QString>

#include <functional>
#include <memory>

// Desktop notifications. Each notification of the process takes the place of the previous one
// (the user sees at most one bridge notification at a time).
class Notifier
{
public:
    using ErrorHandler = std::function<void(const QString &error)>;

    virtual ~Notifier() = default;

    // Asks the desktop to show `title` and `body`; returns at once. When the notification
    // cannot be shown, `onError` runs once on the event loop (possibly before notify returns)
    // with the reason; on success it never runs.
    virtual void notify(const QString &title, const QString &body, ErrorHandler onError) = 0;

    static std::unique_ptr<Notifier> createNative();
};

// For platforms without a notification facility the bridge can reach: every call fails.
class UnavailableNotifier : public Notifier
{
public:
    explicit UnavailableNotifier(QString reason) : reason(std::move(reason)) {}
    void notify(const QString &, const QString &, ErrorHandler onError) override
    {
        if (onError)
            onError(reason);
    }

private:
    QString reason;
};
