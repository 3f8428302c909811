#include "cli/BridgeControl.h"

#include "cli/BridgeStatus.h"
#include "cli/DeviceRequests.h"
#include "account/HomeController.h"

using namespace Qt::StringLiterals;

BridgeControl::BridgeControl(QObject *parent) : QObject(parent), server(this)
{
    server.onRequest = [this](QJsonObject request) { return answer(std::move(request)); };
}

QCoro::Task<QJsonObject> BridgeControl::answer(QJsonObject request)
{
    const QString command = request.value(u"command"_s).toString();
    if (command == u"status") {
        QJsonObject status = BridgeStatus::collect(current.data());
        status.insert(u"window"_s, bool(onShowWindow));
        co_return status;
    }
    if (command == u"show-window") {
        if (!onShowWindow)
            co_return QJsonObject{{u"ok"_s, false},
                                  {u"window"_s, false},
                                  {u"error"_s, u"The running bridge has no window: it runs without a display."_s}};
        onShowWindow();
        co_return QJsonObject{{u"ok"_s, true}, {u"window"_s, true}};
    }
    if (command == u"devices") {
        if (!current)
            co_return QJsonObject{{u"ok"_s, false},
                                  {u"error"_s, u"No account is signed in: run \"quillmarsh login\" first."_s}};
        const DeviceRequests requests(current.data());
        co_return co_await requests.handle(std::move(request));
    }
    if (command == u"login-changed") {
        if (!onLoginChanged)
            co_return QJsonObject{{u"ok"_s, true},
                                  {u"notice"_s, u"The running bridge takes the new login at its next start."_s}};
        onLoginChanged();
        co_return QJsonObject{{u"ok"_s, true}};
    }
    co_return QJsonObject{{u"ok"_s, false}, {u"error"_s, u"Unknown command \"%1\"."_s.arg(command)}};
}
