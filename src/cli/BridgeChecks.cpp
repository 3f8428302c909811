#include "cli/BridgeChecks.h"

#include "cli/ControlClient.h"
#include "cli/ControlServer.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

QCoro::Task<> BridgeChecks::run(DoctorFindings &findings, DoctorReport &report)
{
    const QString group = u"Bridge"_s;
    const QString check = u"Running bridge"_s;
    const QString socket = ControlServer::socketPath(testMode);
    // Made before the wait: GCC 12 cannot keep an initializer list's array across a co_await.
    const QJsonObject request{{u"command"_s, u"status"_s}};
    const ControlClient::Result result = co_await ControlClient::request(socket, request, limit);
    if (!result.reached) {
        report.pass(group, check, u"none (nothing answers at %1)"_s.arg(socket));
        co_return;
    }
    if (!result.answer || !result.answer->value(u"ok"_s).toBool()) {
        report.fail(group, check,
                    u"a bridge listens at %1 but %2"_s.arg(
                        socket, result.answer ? result.answer->value(u"error"_s).toString() : result.error),
                    u"It may hang: look at the end of its log (quillmarsh --logs), then end it and start it "
                    "again."_s);
        co_return;
    }
    const QJsonObject &status = *result.answer;
    const qint64 pid = status.value(u"pid"_s).toInteger();
    findings.bridgePid = pid;
    const QString link = status.value(u"link"_s).toString();
    const QString detail = u"pid %1, version %2, link %3, %4 device(s)"_s.arg(pid)
                               .arg(status.value(u"version"_s).toString(), link)
                               .arg(status.value(u"devices"_s).toArray().size());
    if (link == u"connected")
        report.pass(group, check, detail);
    else if (link == u"signed out")
        report.fail(group, check, detail, u"Sign it in with \"quillmarsh login --domain DOMAIN --user USER\"."_s);
    else
        report.fail(group, check, detail,
                    u"It cannot reach the service: see the service checks below and its log."_s);
}
