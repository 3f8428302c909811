#include "platform/StopRequests.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <windows.h>

namespace {

QPointer<QObject> stopContext;
std::function<void(const QString &)> stopCall;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // Without its context the request is left to the default, which ends the process.
    if (!stopContext)
        return FALSE;
    const QString name = event == CTRL_C_EVENT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
    QMetaObject::invokeMethod(stopContext, [name] {
        if (stopCall)
            stopCall(name);
    }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

bool StopRequests::install(QObject *context, std::function<void(const QString &request)> onStop)
{
    if (stopContext)
        return false;
    stopContext = context;
    stopCall = std::move(onStop);
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}
