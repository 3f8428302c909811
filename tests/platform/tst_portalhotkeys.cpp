#include "FakeShortcutsPortal.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/PortalGlobalHotkeys.h"

#include <QtTest>

// The bridge's hot keys in a Wayland session, against a stand-in for the desktop portal on a
// private session bus.
class TestPortalHotkeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void bindsTogetherAndRunsActivatedShortcut();
    void triggers_data();
    void triggers();
    void refusals_data();
    void refusals();
    void portalWithoutShortcutsHandsKeysToFallback();
    void portalWithoutShortcutsAndNoFallbackRefuses();
    void releaseClosesSessionAndStopsKeys();
    void sessionThatArrivesAfterReleaseIsClosed();
    void laterCombinationRebindsInNewSession();

private:
    std::unique_ptr<FakeShortcutsPortal> portal;
    const QKeyCombination toggleKeys{Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F10};
    const QKeyCombination logKeys{Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F9};
};

void TestPortalHotkeys::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no session bus: run under dbus-run-session (ctest does)");
}

void TestPortalHotkeys::init()
{
    portal = std::make_unique<FakeShortcutsPortal>();
    QVERIFY(portal->connected());
    QVERIFY(portal->publish());
}

void TestPortalHotkeys::cleanup()
{
    portal.reset();
}

void TestPortalHotkeys::bindsTogetherAndRunsActivatedShortcut()
{
    PortalGlobalHotkeys hotkeys(QDBusConnection::sessionBus());
    QList<HotkeyRefusal> refused;
    hotkeys.onRefused = [&](const QList<HotkeyRefusal> &r) { refused += r; };
    int toggles = 0, logs = 0;
    QCOMPARE(hotkeys.registerHotkey(toggleKeys, QStringLiteral("Show or hide the window"), [&] { ++toggles; }),
             std::nullopt);
    QCOMPARE(hotkeys.registerHotkey(logKeys, QStringLiteral("Open the live log"), [&] { ++logs; }), std::nullopt);

    // One session, one binding with both (a session binds once).
    QTRY_COMPARE(portal->bindings.size(), 1);
    QCOMPARE(portal->sessionRequests.size(), 1);
    const auto &binding = portal->bindings.first();
    QCOMPARE(binding.signature, QStringLiteral("a(sa{sv})"));
    QCOMPARE(binding.session, portal->sessions.value(0));
    QCOMPARE(binding.shortcuts.size(), 2);
    QCOMPARE(binding.shortcuts[0].properties.value(QStringLiteral("description")).toString(),
             QStringLiteral("Show or hide the window"));
    QCOMPARE(binding.shortcuts[1].properties.value(QStringLiteral("description")).toString(),
             QStringLiteral("Open the live log"));
    const QString toggleId = portal->idFor(QStringLiteral("CTRL+SHIFT+F10"));
    const QString logId = portal->idFor(QStringLiteral("CTRL+SHIFT+F9"));
    QVERIFY(!toggleId.isEmpty() && !logId.isEmpty() && toggleId != logId);

    // Signals of one sender arrive in order: activations sent after the binding's answer find
    // the keys bound.
    QTRY_COMPARE(portal->responses, 2);
    portal->activate(binding.session, toggleId);
    QTRY_COMPARE(toggles, 1);
    portal->activate(binding.session, logId);
    QTRY_COMPARE(logs, 1);

    // Another session's activation, and an id that is not ours, reach nobody.
    portal->activate(QStringLiteral("/org/freedesktop/portal/desktop/session/other/s1"), toggleId);
    portal->activate(binding.session, QStringLiteral("someone-else"));
    portal->activate(binding.session, logId);
    QTRY_COMPARE(logs, 2);
    QCOMPARE(toggles, 1);
    QVERIFY(refused.isEmpty());
}

void TestPortalHotkeys::triggers_data()
{
    QTest::addColumn<QKeyCombination>("keys");
    QTest::addColumn<QString>("trigger");
    QTest::newRow("ctrl shift function key") << QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F10)
                                             << QStringLiteral("CTRL+SHIFT+F10");
    QTest::newRow("every modifier, a letter")
        << QKeyCombination(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier, Qt::Key_K)
        << QStringLiteral("CTRL+ALT+SHIFT+LOGO+k");
    QTest::newRow("a digit") << QKeyCombination(Qt::AltModifier, Qt::Key_7) << QStringLiteral("ALT+7");
    QTest::newRow("a key without a name") << QKeyCombination(Qt::ControlModifier, Qt::Key_Launch0) << QString();
}

void TestPortalHotkeys::triggers()
{
    QFETCH(QKeyCombination, keys);
    QFETCH(QString, trigger);
    QCOMPARE(PortalGlobalHotkeys::triggerFor(keys), trigger);
    if (trigger.isEmpty()) {
        PortalGlobalHotkeys hotkeys(QDBusConnection::sessionBus());
        QCOMPARE(hotkeys.registerHotkey(keys, QStringLiteral("x"), [] {}),
                 std::optional<QString>(QStringLiteral("the key has no place on this keyboard")));
    }
}

void TestPortalHotkeys::refusals_data()
{
    QTest::addColumn<uint>("sessionAnswer");
    QTest::addColumn<uint>("bindAnswer");
    QTest::addColumn<bool>("withholdLogKeys");
    QTest::addColumn<QStringList>("expected"); // "F10: reason" / "F9: reason"

    QTest::newRow("one combination not granted")
        << 0u << 0u << true << QStringList{QStringLiteral("F9: the desktop did not grant the combination")};
    QTest::newRow("user declined")
        << 0u << 1u << false
        << QStringList{QStringLiteral("F10: the shortcuts were declined"), QStringLiteral("F9: the shortcuts were declined")};
    QTest::newRow("no session") << 2u << 0u << false
                                << QStringList{QStringLiteral("F10: the desktop portal opened no session (answer 2)"),
                                               QStringLiteral("F9: the desktop portal opened no session (answer 2)")};
}

void TestPortalHotkeys::refusals()
{
    QFETCH(uint, sessionAnswer);
    QFETCH(uint, bindAnswer);
    QFETCH(bool, withholdLogKeys);
    QFETCH(QStringList, expected);
    portal->sessionAnswer = sessionAnswer;
    portal->bindAnswer = bindAnswer;
    if (withholdLogKeys)
        portal->withheld = {QStringLiteral("ctrl+shift+f9")};

    PortalGlobalHotkeys hotkeys(QDBusConnection::sessionBus());
    QStringList refused;
    int answers = 0;
    hotkeys.onRefused = [&](const QList<HotkeyRefusal> &refusals) {
        ++answers;
        for (const HotkeyRefusal &r : refusals)
            refused.append(QStringLiteral("%1: %2").arg(r.keys.key() == Qt::Key_F10 ? "F10" : "F9", r.reason));
    };
    int toggles = 0, logs = 0;
    QCOMPARE(hotkeys.registerHotkey(toggleKeys, QStringLiteral("toggle"), [&] { ++toggles; }), std::nullopt);
    QCOMPARE(hotkeys.registerHotkey(logKeys, QStringLiteral("logs"), [&] { ++logs; }), std::nullopt);
    QTRY_COMPARE(refused, expected);
    QCOMPARE(answers, 1); // all of one answer together

    if (withholdLogKeys) {
        // The granted one works; the refused one is gone even if the portal signals it.
        const QString session = portal->sessions.value(0);
        portal->activate(session, QStringLiteral("ctrl+shift+f9"));
        portal->activate(session, QStringLiteral("ctrl+shift+f10"));
        QTRY_COMPARE(toggles, 1);
        QCOMPARE(logs, 0);
    }
}

void TestPortalHotkeys::portalWithoutShortcutsHandsKeysToFallback()
{
    portal->offersShortcuts = false;
    auto owned = std::make_unique<FakeGlobalHotkeys>();
    FakeGlobalHotkeys *fallback = owned.get();
    PortalGlobalHotkeys hotkeys(QDBusConnection::sessionBus(), std::move(owned));
    QList<HotkeyRefusal> refused;
    hotkeys.onRefused = [&](const QList<HotkeyRefusal> &r) { refused += r; };
    int toggles = 0;
    QCOMPARE(hotkeys.registerHotkey(toggleKeys, QStringLiteral("toggle"), [&] { ++toggles; }), std::nullopt);
    QCOMPARE(hotkeys.registerHotkey(logKeys, QStringLiteral("logs"), [] {}), std::nullopt);
    QTRY_COMPARE(fallback->keys(), (QList<QKeyCombination>{toggleKeys, logKeys}));
    QCOMPARE(fallback->descriptions, (QStringList{QStringLiteral("toggle"), QStringLiteral("logs")}));
    QVERIFY(fallback->press(toggleKeys));
    QCOMPARE(toggles, 1);
    QVERIFY(refused.isEmpty());

    // From now on the fallback answers at once, refusals included.
    hotkeys.unregisterAll();
    QCOMPARE(fallback->unregisterCalls, 1);
    fallback->refusal = QStringLiteral("another program holds the combination");
    QCOMPARE(hotkeys.registerHotkey(toggleKeys, QStringLiteral("toggle"), [] {}), fallback->refusal);
    QCOMPARE(portal->sessionRequests.size(), 0);
}

void TestPortalHotkeys::portalWithoutShortcutsAndNoFallbackRefuses()
{
    portal->offersShortcuts = false;
    PortalGlobalHotkeys hotkeys(QDBusConnection::sessionBus());
    QList<HotkeyRefusal> refused;
    hotkeys.onRefused = [&](const QList<HotkeyRefusal> &r) { refused += r; };
    QCOMPARE(hotkeys.registerHotkey(toggleKeys, QStringLiteral("toggle"), [] {}), std::nullopt);
    QTRY_COMPARE(refused.size(), 1);
    QCOMPARE(refused[0].keys, toggleKeys);
    QVERIFY2(refused[0].reason.startsWith(QLatin1String("the desktop portal offers no global shortcuts: ")),
             qPrintable(refused[0].reason));
}

void TestPortalHotkeys::releaseClosesSessionAndStopsKeys()
{
    PortalGlobalHotkeys hotkeys(QDBusConnection::sessionBus());
    int toggles = 0;
    QCOMPARE(hotkeys.registerHotkey(toggleKeys, QStringLiteral("toggle"), [&] { ++toggles; }), std::nullopt);
    QTRY_COMPARE(portal->responses, 2);
    const QString session = portal->sessions.value(0);
    portal->activate(session, QStringLiteral("ctrl+shift+f10"));
    QTRY_COMPARE(toggles, 1);

    hotkeys.unregisterAll();
    QTRY_COMPARE(portal->closedSessions, QStringList{session});
    portal->activate(session, QStringLiteral("ctrl+shift+f10"));
    // The bridge asks for its next session only after reading everything the portal sent
    // before that session's answer, the activation above included.
    QCOMPARE(hotkeys.registerHotkey(logKeys, QStringLiteral("logs"), [] {}), std::nullopt);
    QTRY_COMPARE(portal->bindings.size(), 2);
    QCOMPARE(toggles, 1);
}

void TestPortalHotkeys::sessionThatArrivesAfterReleaseIsClosed()
{
    portal->holdSessionAnswer = true;
    PortalGlobalHotkeys hotkeys(QDBusConnection::sessionBus());
    QList<HotkeyRefusal> refused;
    hotkeys.onRefused = [&](const QList<HotkeyRefusal> &r) { refused += r; };
    QCOMPARE(hotkeys.registerHotkey(toggleKeys, QStringLiteral("toggle"), [] {}), std::nullopt);
    QTRY_COMPARE(portal->sessionRequests.size(), 1);
    hotkeys.unregisterAll();
    portal->releaseSessionAnswer();
    QTRY_COMPARE(portal->closedSessions, QStringList{portal->sessions.value(0)});
    QVERIFY(portal->bindings.isEmpty());
    QVERIFY(refused.isEmpty());
}

void TestPortalHotkeys::laterCombinationRebindsInNewSession()
{
    PortalGlobalHotkeys hotkeys(QDBusConnection::sessionBus());
    int toggles = 0, logs = 0;
    QCOMPARE(hotkeys.registerHotkey(toggleKeys, QStringLiteral("toggle"), [&] { ++toggles; }), std::nullopt);
    QTRY_COMPARE(portal->responses, 2);

    QCOMPARE(hotkeys.registerHotkey(logKeys, QStringLiteral("logs"), [&] { ++logs; }), std::nullopt);
    QTRY_COMPARE(portal->bindings.size(), 2);
    QTRY_COMPARE(portal->closedSessions, QStringList{portal->sessions.value(0)});
    QCOMPARE(portal->bindings[1].session, portal->sessions.value(1));
    QCOMPARE(portal->bindings[1].shortcuts.size(), 2);
    QTRY_COMPARE(portal->responses, 4);
    portal->activate(portal->sessions.value(1), QStringLiteral("ctrl+shift+f9"));
    portal->activate(portal->sessions.value(1), QStringLiteral("ctrl+shift+f10"));
    QTRY_COMPARE(toggles, 1);
    QCOMPARE(logs, 1);
}

QTEST_GUILESS_MAIN(TestPortalHotkeys)
#include "tst_portalhotkeys.moc"
