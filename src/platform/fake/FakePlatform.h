#pragma once

#include "platform/Connectivity.h"
#include "platform/Launcher.h"
#include "platform/Paths.h"
#include "platform/ProcessProbe.h"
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

class FakeProcessProbe : public ProcessProbe
{
public:
    bool isRunning(qint64 pid) const override { return running.contains(pid); }
    QSet<qint64> running;
};

class FakeLauncher : public Launcher
{
public:
    bool startSelf(const QString &argument) override
    {
        started.append(argument);
        return succeeds;
    }
    QStringList started;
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
