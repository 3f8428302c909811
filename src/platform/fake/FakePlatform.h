#pragma once

#include "platform/Connectivity.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Launcher.h"
#include "platform/Notifier.h"
#include "platform/Paths.h"
#include "platform/ProcessProbe.h"
#include "platform/UrlOpener.h"
#include "platform/Seam.h"
#include "platform/WarningBox.h"

#include <QDir>
#include <QSet>
#include <QStringList>

// Test doubles of the platform interfaces.

class FakePaths : public Paths
{
public:
    explicit FakePaths(const QString &root) : root(root) {}
    QString applicationSupportDir() const override { return root + QStringLiteral("/support"); }
    QString documentsDir() const override { return root + QStringLiteral("/documents"); }
    QString tempDir() const override { return root + QStringLiteral("/tmp"); }

private:
    QString root;
};

// `running`: processes of this program; `others`: processes of unrelated programs.
class FakeProcessProbe : public ProcessProbe
{
public:
    bool isRunning(qint64 pid) const override { return running.contains(pid) || others.contains(pid); }
    bool runsThisProgram(qint64 pid) const override { return running.contains(pid); }
    QSet<qint64> running;
    QSet<qint64> others;
};

class FakeLauncher : public Launcher
{
public:
    bool startSelf(const QString &argument) override
    {
        started.append(argument);
        return succeeds;
    }
    bool startProgram(const QString &program, const QStringList &arguments) override
    {
        programs.append({program, arguments});
        return succeeds;
    }
    QString lastError() const override { return succeeds ? QString() : error; }
    QStringList started;                           // arguments of startSelf
    QList<QPair<QString, QStringList>> programs;   // startProgram calls
    bool succeeds = true;
    QString error = QStringLiteral("No such file or directory");
};

// Records registrations; press() plays a key-down of a registered combination.
class FakeGlobalHotkeys : public GlobalHotkeys
{
public:
    std::optional<QString> registerHotkey(QKeyCombination keys, const QString &description,
                                          std::function<void()> onPressed) override
    {
        if (refusal)
            return refusal;
        registered.append({keys, std::move(onPressed)});
        descriptions.append(description);
        return std::nullopt;
    }
    void unregisterAll() override
    {
        registered.clear();
        descriptions.clear();
        ++unregisterCalls;
    }
    // False when `keys` is not registered.
    bool press(QKeyCombination keys)
    {
        for (const auto &entry : registered) {
            if (entry.first == keys) {
                auto callback = entry.second;
                callback();
                return true;
            }
        }
        return false;
    }
    QList<QKeyCombination> keys() const
    {
        QList<QKeyCombination> list;
        for (const auto &entry : registered)
            list.append(entry.first);
        return list;
    }

    QList<std::pair<QKeyCombination, std::function<void()>>> registered;
    QStringList descriptions; // of the registered combinations, in the same order
    int unregisterCalls = 0;
    std::optional<QString> refusal; // set: every registration fails with it
};

// Records every notification; with `failure` set each one fails with that reason, with
// `setUpFailure` set the set-up does.
class FakeNotifier : public Notifier
{
public:
    std::optional<QString> setUp(QSystemTrayIcon *tray) override
    {
        ++setUpCalls;
        setUpTray = tray;
        return setUpFailure;
    }
    void notify(const QString &title, const QString &body, ErrorHandler onError) override
    {
        shown.append({title, body});
        if (failure && onError)
            onError(*failure);
    }
    QList<QPair<QString, QString>> shown;
    std::optional<QString> failure;
    std::optional<QString> setUpFailure;
    int setUpCalls = 0;
    QSystemTrayIcon *setUpTray = nullptr;
};

class FakeUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return succeeds;
    }
    QString lastError() const override { return succeeds ? QString() : QStringLiteral("no browser"); }
    QList<QUrl> opened;
    bool succeeds = true;
};

class FakeWarningBox : public WarningBox
{
public:
    void show(const QString &caption, const QString &text) override { shown.append({caption, text}); }
    QList<QPair<QString, QString>> shown;
};

// Network state set by the test; set() announces the new kinds like the OS would.
class FakeConnectivity : public Connectivity
{
public:
    QList<Kind> current() const override { return kinds; }
    void set(const QList<Kind> &next)
    {
        kinds = next;
        Q_EMIT changed(kinds);
    }
    void goOffline() { set({Kind::None}); }
    void goOnline() { set({Kind::Ethernet}); }

    QList<Kind> kinds{Kind::Ethernet};
};

// Puts a double in place for the lifetime of a test scope.
template <typename Interface>
class ScopedSeam
{
public:
    explicit ScopedSeam(Interface *replacement) { Seam<Interface>::override(replacement); }
    ~ScopedSeam() { Seam<Interface>::override(nullptr); }
    ScopedSeam(const ScopedSeam &) = delete;
    ScopedSeam &operator=(const ScopedSeam &) = delete;
};
