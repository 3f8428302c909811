#include "app/BridgeApp.h"
#include "platform/DetachedLauncher.h"
#include "platform/fake/FakePlatform.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>

#include <csignal>
#include <sys/stat.h>

// Real viewer processes of the built executable on a private X server (Xvfb, no window manager):
// the one-viewer handshake, a stale lock, and the two ways the bridge opens the viewer.
class TestLogViewerProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void secondViewerRaisesTheFirstAndExits();
    void staleLockDoesNotBlock();
    void fifoInPlaceOfTheLogDoesNotHoldTheViewer();
    void hotkeyOpensTheViewer();
    void trayLogsEntryOpensTheViewerOnce();

private:
    static QString executable() { return qEnvironmentVariable("QUILLMARSH_BINARY_DIR") + QStringLiteral("/quillmarsh"); }
    static QString logsDir(const QTemporaryDir &home) { return home.path() + QStringLiteral("/.local/share/quillmarsh/logs"); }
    QProcessEnvironment environment(const QTemporaryDir &home) const;
    QProcess *startViewer(const QTemporaryDir &home);
    // The visible viewer windows (X window ids).
    QList<quint64> viewerWindows() const;
    // Window ids of the root's children, bottom-most first.
    QList<quint64> stackingOrder() const;
    bool isViewable(quint64 window) const;
    static qint64 lockOwner(const QString &lockFile);

    QProcess xvfb;
    QString xdotool;
    Display *display = nullptr;
    QList<QProcess *> children;
    QList<qint64> detachedViewers; // started by a bridge, found through their lock files
};

void TestLogViewerProcess::initTestCase()
{
    const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (server.isEmpty() || xdotool.isEmpty())
        QSKIP("Xvfb or xdotool is not installed (scripts/deps installs both)");
    QVERIFY2(QFile::exists(executable()), qPrintable(executable()));

    xvfb.start(server, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x800x24")});
    QVERIFY2(xvfb.waitForStarted(), qPrintable(xvfb.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 20000);
    const QByteArray number = xvfb.readLine().trimmed();
    QVERIFY(!number.isEmpty());
    qputenv("DISPLAY", ":" + number);
    display = XOpenDisplay(nullptr);
    QVERIFY(display);
}

void TestLogViewerProcess::cleanup()
{
    for (QProcess *child : children) {
        child->kill();
        child->waitForFinished();
        delete child;
    }
    children.clear();
    for (qint64 pid : detachedViewers)
        ::kill(pid_t(pid), SIGKILL);
    detachedViewers.clear();
    QTRY_VERIFY_WITH_TIMEOUT(viewerWindows().isEmpty(), 20000);
}

void TestLogViewerProcess::cleanupTestCase()
{
    if (display)
        XCloseDisplay(display);
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
}

QProcessEnvironment TestLogViewerProcess::environment(const QTemporaryDir &home) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("QUILLMARSH_FISCAL_TEST"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

QProcess *TestLogViewerProcess::startViewer(const QTemporaryDir &home)
{
    auto *viewer = new QProcess;
    children.append(viewer);
    viewer->setProcessEnvironment(environment(home));
    viewer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer->start(executable(), {QStringLiteral("--logs")});
    return viewer;
}

QList<quint64> TestLogViewerProcess::viewerWindows() const
{
    QProcess search;
    search.start(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                           QStringLiteral("^Quillmarsh App — Logs$")});
    search.waitForFinished(10000);
    QList<quint64> windows;
    for (const QByteArray &line : search.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            windows.append(line.trimmed().toULongLong());
    }
    return windows;
}

QList<quint64> TestLogViewerProcess::stackingOrder() const
{
    Window root = 0, parent = 0;
    Window *list = nullptr;
    unsigned int count = 0;
    QList<quint64> order;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &list, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            order.append(list[i]);
        XFree(list);
    }
    return order;
}

bool TestLogViewerProcess::isViewable(quint64 window) const
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, Window(window), &attributes) && attributes.map_state == IsViewable;
}

qint64 TestLogViewerProcess::lockOwner(const QString &lockFile)
{
    QFile file(lockFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

void TestLogViewerProcess::secondViewerRaisesTheFirstAndExits()
{
    // Two homes, so that two first viewers can stand one above the other.
    QTemporaryDir home, otherHome;
    const QString lockFile = logsDir(home) + QStringLiteral("/viewer.lock");
    const QString marker = logsDir(home) + QStringLiteral("/raise");

    QProcess *first = startViewer(home);
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(lockFile), first->processId(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(viewerWindows().size(), 1, 20000);
    const quint64 firstWindow = viewerWindows().first();

    QProcess *other = startViewer(otherHome);
    QTRY_COMPARE_WITH_TIMEOUT(viewerWindows().size(), 2, 20000);
    quint64 otherWindow = 0;
    for (quint64 window : viewerWindows())
        if (window != firstWindow)
            otherWindow = window;
    QProcess raiseOther;
    raiseOther.start(xdotool, {QStringLiteral("windowraise"), QString::number(otherWindow)});
    QVERIFY(raiseOther.waitForFinished(10000));
    QTRY_VERIFY(stackingOrder().indexOf(otherWindow) > stackingOrder().indexOf(firstWindow));

    QProcess *second = startViewer(home);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    // The first took the request away and came above the other window.
    QTRY_VERIFY(!QFile::exists(marker));
    QTRY_VERIFY(stackingOrder().indexOf(firstWindow) > stackingOrder().indexOf(otherWindow));
    QVERIFY(isViewable(firstWindow));
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(other->state(), QProcess::Running);
    QCOMPARE(lockOwner(lockFile), first->processId());
    QCOMPARE(viewerWindows().size(), 2);
}

void TestLogViewerProcess::fifoInPlaceOfTheLogDoesNotHoldTheViewer()
{
    // A FIFO nobody writes to, where the log file should be: the viewer must neither hang in its
    // first read (its window would never come, and its lock would turn every later "Logs" away)
    // nor stop answering a second viewer.
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(logsDir(home)));
    const QString logFile = logsDir(home) + QStringLiteral("/quillmarsh.log");
    QCOMPARE(::mkfifo(QFile::encodeName(logFile).constData(), 0600), 0);
    const QString lockFile = logsDir(home) + QStringLiteral("/viewer.lock");

    QProcess *first = startViewer(home);
    QTRY_COMPARE_WITH_TIMEOUT(viewerWindows().size(), 1, 20000);
    QCOMPARE(lockOwner(lockFile), first->processId());

    QProcess *second = startViewer(home);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QTRY_VERIFY(!QFile::exists(logsDir(home) + QStringLiteral("/raise")));
    QCOMPARE(first->state(), QProcess::Running);
}

void TestLogViewerProcess::staleLockDoesNotBlock()
{
    QTemporaryDir home;
    const QString lockFile = logsDir(home) + QStringLiteral("/viewer.lock");
    QVERIFY(QDir().mkpath(logsDir(home)));

    // The id of a process that has ended.
    QProcess gone;
    gone.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")});
    QVERIFY(gone.waitForStarted());
    const qint64 deadPid = gone.processId();
    QVERIFY(gone.waitForFinished(20000));
    QFile lock(lockFile);
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(deadPid));
    lock.close();

    QProcess *viewer = startViewer(home);
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(lockFile), viewer->processId(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(viewerWindows().size(), 1, 20000);
    QCOMPARE(viewer->state(), QProcess::Running);
}

void TestLogViewerProcess::hotkeyOpensTheViewer()
{
    // The real bridge on the same display, as a user has it: Ctrl+Shift+F9 anywhere.
    QTemporaryDir home;
    auto *bridge = new QProcess;
    children.append(bridge);
    bridge->setProcessEnvironment(environment(home));
    bridge->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bridge->start(executable(), {});
    QVERIFY(bridge->waitForStarted());

    const QString logFile = logsDir(home) + QStringLiteral("/quillmarsh.log");
    auto logText = [&logFile] {
        QFile file(logFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("[Hotkey] Requested Ctrl+Shift+F10 and Ctrl+Shift+F9")),
                             20000);
    QVERIFY(!logText().contains(QStringLiteral("[Hotkey] Could not register")));
    QVERIFY(viewerWindows().isEmpty());

    QProcess press;
    press.start(xdotool, {QStringLiteral("key"), QStringLiteral("ctrl+shift+F9")});
    QVERIFY(press.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("[Logs] Viewer launched")), 10000);
    QVERIFY(logText().contains(QStringLiteral("[Hotkey] Ctrl+Shift+F9 triggered")));

    const QString lockFile = logsDir(home) + QStringLiteral("/viewer.lock");
    QTRY_VERIFY_WITH_TIMEOUT(lockOwner(lockFile) > 0, 20000);
    detachedViewers.append(lockOwner(lockFile));
    QVERIFY(lockOwner(lockFile) != bridge->processId());
    QTRY_COMPARE_WITH_TIMEOUT(viewerWindows().size(), 1, 20000);
    QVERIFY(isViewable(viewerWindows().first()));
}

void TestLogViewerProcess::trayLogsEntryOpensTheViewerOnce()
{
    // The bridge runs in this process on the offscreen platform; the viewers it starts show on
    // the X server. Both find their files through XDG_DATA_HOME.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    auto restore = qScopeGuard([] {
        qunsetenv("XDG_DATA_HOME");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    });
    DetachedLauncher launcher(executable());
    FakeGlobalHotkeys hotkeys;
    FakeNotifier notifier;
    ScopedSeam<Launcher> scopedLauncher(&launcher);
    ScopedSeam<GlobalHotkeys> scopedHotkeys(&hotkeys);
    ScopedSeam<Notifier> scopedNotifier(&notifier);
    BridgeApp bridge;
    QVERIFY(bridge.start({}));
    QAction *logs = bridge.trayMenu()->findChild<QAction *>(QStringLiteral("logs"));
    QVERIFY(logs);
    QCOMPARE(logs->text(), QStringLiteral("Logs  (Ctrl+Shift+F9)"));

    const QString lockFile = data.path() + QStringLiteral("/quillmarsh/logs/viewer.lock");
    logs->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(lockOwner(lockFile) > 0, 20000);
    const qint64 viewer = lockOwner(lockFile);
    detachedViewers.append(viewer);
    QTRY_COMPARE_WITH_TIMEOUT(viewerWindows().size(), 1, 20000);
    const quint64 window = viewerWindows().first();

    // Another window comes above it.
    QTemporaryDir otherHome;
    startViewer(otherHome);
    QTRY_COMPARE_WITH_TIMEOUT(viewerWindows().size(), 2, 20000);
    quint64 otherWindow = 0;
    for (quint64 each : viewerWindows())
        if (each != window)
            otherWindow = each;
    QTRY_VERIFY(stackingOrder().indexOf(window) < stackingOrder().indexOf(otherWindow));

    // Chosen again while the viewer is open: the new process asks the first to come forward
    // and goes; the first takes the request away.
    logs->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(stackingOrder().indexOf(window) > stackingOrder().indexOf(otherWindow), 20000);
    QTRY_VERIFY(!QFile::exists(data.path() + QStringLiteral("/quillmarsh/logs/raise")));
    QCOMPARE(lockOwner(lockFile), viewer);
    QCOMPARE(viewerWindows().size(), 2);
}

QTEST_MAIN(TestLogViewerProcess)
#include "tst_logviewerprocess.moc"
