#include "app/SecondStart.h"

#include "cli/ControlClient.h"
#include "cli/ControlServer.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

SecondStart::Outcome SecondStart::reachRunningBridge(bool autostart, bool testMode, int timeoutMs)
{
    const QString command = autostart ? u"status"_s : u"show-window"_s;
    const ControlClient::Result result =
        ControlClient::ask(ControlServer::socketPath(testMode), QJsonObject{{u"command"_s, command}}, timeoutMs);
    if (!result.answer)
        return Outcome::Unanswered;
    // A bridge of an older build answers neither with a "window" field: it counts as unknown.
    const QJsonValue window = result.answer->value(u"window"_s);
    if (!window.isBool())
        return Outcome::Unanswered;
    if (autostart)
        return window.toBool() ? Outcome::Unanswered : Outcome::EndQuietly;
    if (!window.toBool())
        return Outcome::Windowless;
    return result.answer->value(u"ok"_s).toBool() ? Outcome::WindowShown : Outcome::Unanswered;
}

QString SecondStart::logLine(Outcome outcome)
{
    switch (outcome) {
    case Outcome::EndQuietly:
        return u"[App] This user's bridge already runs without a window; the desktop's autostart ends quietly"_s;
    case Outcome::WindowShown:
        return u"[App] The running bridge was asked to show its window"_s;
    case Outcome::Windowless:
        return u"[App] The running bridge has no window to show: it runs without a display"_s;
    case Outcome::Unanswered:
        break;
    }
    return {};
}
