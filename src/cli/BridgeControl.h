#pragma once

#include "cli/ControlServer.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>

class HomeController;

// What a running bridge (with or without its window) answers on its command socket:
//   {"command": "status"}          → BridgeStatus::collect
//   {"command": "devices", …}      → DeviceRequests through the signed-in account
//   {"command": "login-changed"}   → a new login was stored; onLoginChanged takes it up
//   {"command": "show-window"}     → a second start asks for the window; onShowWindow shows it
class BridgeControl : public QObject
{
    Q_OBJECT
public:
    explicit BridgeControl(QObject *parent = nullptr);

    // The signed-in account's services; null (or destroyed) while none is signed in.
    void setHome(HomeController *home) { current = home; }
    HomeController *home() const { return current.data(); }

    // Called for "login-changed". Empty: the bridge answers that it takes the login at its next
    // start (the window's bridge signs in through its login screen).
    std::function<void()> onLoginChanged;

    // Called for "show-window". Empty: this bridge has no window (it runs without a display),
    // which the answer says, as "status" does in its "window" field.
    std::function<void()> onShowWindow;

    bool listen(bool testMode, QString *error) { return server.listen(testMode, error); }
    void close() { server.close(); }

    QCoro::Task<QJsonObject> answer(QJsonObject request);

private:
    ControlServer server;
    QPointer<HomeController> current;
};
