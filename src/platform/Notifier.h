#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

// Desktop notifications. Each notification of the process takes the place of the previous one
// (the user sees at most one bridge notification at a time).
class Notifier
{
public:
    using ErrorHandler = std::function<void(const QString &error)>;

    virtual ~Notifier() = default;

    // Prepares the notifications once at start, before the first notify: registers the
    // application where the system wants that first. `tray` is the bridge's tray icon (null when
    // there is none); an implementation that shows notices through it keeps a guarded pointer.
    // Nothing when ready; otherwise why notifications cannot be shown.
    virtual std::optional<QString> setUp(QSystemTrayIcon *tray) = 0;

    // Asks the desktop to show `title` and `body`; returns at once. When the notification
    // cannot be shown, `onError` runs once on the event loop (possibly before notify returns)
    // with the reason; on success it never runs.
    virtual void notify(const QString &title, const QString &body, ErrorHandler onError) = 0;

    static std::unique_ptr<Notifier> createNative();
};

// For platforms without a notification facility the bridge can reach: set-up and every call fail.
class UnavailableNotifier : public Notifier
{
public:
    explicit UnavailableNotifier(QString reason) : reason(std::move(reason)) {}
    std::optional<QString> setUp(QSystemTrayIcon *) override { return reason; }
    void notify(const QString &, const QString &, ErrorHandler onError) override
    {
        if (onError)
            onError(reason);
    }

private:
    QString reason;
};
