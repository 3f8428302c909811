#include "cli/ServiceChecks.h"

#include "common/TlsTrust.h"

#include <QHostInfo>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>

using namespace Qt::StringLiterals;

namespace {

const QString group = u"Service"_s;

int portOf(const QUrl &url)
{
    return url.port(443);
}

} // namespace

QCoro::Task<> ServiceChecks::run(DoctorFindings &findings, DoctorReport &report)
{
    if (!findings.domain) {
        report.fail(group, u"Domain"_s, u"none stored, so there is nothing to reach"_s,
                    u"Sign in with \"quillmarsh login --domain DOMAIN --user USER\"."_s);
        co_return;
    }
    const QUrl url(u"wss://%1/fiscal"_s.arg(*findings.domain));
    if (!url.isValid() || url.host().isEmpty()) {
        report.fail(group, u"Domain"_s, u"\"%1\" is no domain"_s.arg(*findings.domain),
                    u"Sign in again with the right domain: \"quillmarsh login --domain DOMAIN --user USER\"."_s);
        co_return;
    }
    progress(u"Checking the service at %1…"_s.arg(*findings.domain));
    const std::optional<QHostAddress> address = co_await _resolve(url, report);
    if (!address || !co_await _connect(*address, url, report) || !co_await _tls(url, report))
        co_return;
    co_await _webSocket(url, report);
}

QCoro::Task<std::optional<QHostAddress>> ServiceChecks::_resolve(QUrl url, DoctorReport &report)
{
    const QString host = url.host();
    const PendingResult<QHostInfo> found;
    QObject context;
    QHostInfo::lookupHost(host, &context, [found](const QHostInfo &info) { found.settle(info); });
    const std::optional<QHostInfo> info = co_await found.wait(limit);
    if (!info) {
        report.fail(group, u"Name"_s, u"%1 was not resolved within %2 s"_s.arg(host).arg(limit.count() / 1000.0),
                    u"Check this computer's DNS settings."_s);
        co_return std::nullopt;
    }
    if (info->error() != QHostInfo::NoError || info->addresses().isEmpty()) {
        report.fail(group, u"Name"_s, u"%1 does not resolve: %2"_s.arg(host, info->errorString()),
                    u"Check the domain of the login (\"quillmarsh status\") and this computer's DNS settings."_s);
        co_return std::nullopt;
    }
    const QHostAddress address = info->addresses().first();
    report.pass(group, u"Name"_s, u"%1 is %2"_s.arg(host, address.toString()));
    co_return address;
}

QCoro::Task<bool> ServiceChecks::_connect(QHostAddress address, QUrl url, DoctorReport &report)
{
    QTcpSocket socket;
    const PendingResult<QString> outcome; // empty: connected
    QObject::connect(&socket, &QTcpSocket::connected, [outcome] { outcome.settle(QString()); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred,
                     [outcome, &socket](QAbstractSocket::SocketError) { outcome.settle(socket.errorString()); });
    socket.connectToHost(address, quint16(portOf(url)));
    const std::optional<QString> error = co_await outcome.wait(limit);
    socket.abort();
    const QString where = u"%1 port %2"_s.arg(address.toString()).arg(portOf(url));
    if (!error || !error->isEmpty()) {
        report.fail(group, u"TCP"_s,
                    error ? u"%1: %2"_s.arg(where, *error) : u"%1 did not answer within %2 s"_s.arg(where).arg(limit.count() / 1000.0),
                    u"A firewall or proxy may block the way out to port %1; the network's administrator can open "
                    "it."_s.arg(portOf(url)));
        co_return false;
    }
    report.pass(group, u"TCP"_s, u"%1 accepts connections"_s.arg(where));
    co_return true;
}

QCoro::Task<bool> ServiceChecks::_tls(QUrl url, DoctorReport &report)
{
    QSslSocket socket;
    socket.setSslConfiguration(TlsTrust::configuration());
    const PendingResult<QString> outcome; // empty: encrypted
    QList<QSslError> sslErrors;
    QObject::connect(&socket, &QSslSocket::encrypted, [outcome] { outcome.settle(QString()); });
    QObject::connect(&socket, &QSslSocket::sslErrors, [&sslErrors](const QList<QSslError> &errors) { sslErrors = errors; });
    QObject::connect(&socket, &QSslSocket::errorOccurred,
                     [outcome, &socket](QAbstractSocket::SocketError) { outcome.settle(socket.errorString()); });
    socket.connectToHostEncrypted(url.host(), quint16(portOf(url)));
    const std::optional<QString> error = co_await outcome.wait(limit);
    const QSslCertificate peer = socket.peerCertificate();
    socket.abort();
    if (error && error->isEmpty()) {
        report.pass(group, u"TLS"_s, u"certificate of %1 trusted"_s.arg(url.host()));
        co_return true;
    }
    if (!sslErrors.isEmpty()) {
        QStringList reasons;
        for (const QSslError &sslError : std::as_const(sslErrors))
            reasons.append(sslError.errorString());
        reasons.removeDuplicates();
        const QStringList issuer = peer.isNull() ? QStringList() : peer.issuerInfo(QSslCertificate::CommonName);
        report.fail(group, u"TLS"_s,
                    u"the certificate is not trusted: %1%2"_s.arg(
                        reasons.join(u"; "_s), issuer.isEmpty() ? QString() : u" (issued by %1)"_s.arg(issuer.join(u", "_s))),
                    u"Install the issuer's CA certificate into the system's trust store (update-ca-certificates), "
                    "or check for a proxy that intercepts TLS."_s);
        co_return false;
    }
    report.fail(group, u"TLS"_s,
                error ? u"no TLS with %1: %2"_s.arg(url.host(), *error)
                      : u"no TLS with %1 within %2 s"_s.arg(url.host()).arg(limit.count() / 1000.0),
                u"Something between this computer and the service does not speak TLS on port %1 (a proxy?)."_s.arg(portOf(url)));
    co_return false;
}

QCoro::Task<> ServiceChecks::_webSocket(QUrl url, DoctorReport &report)
{
    QWebSocket socket;
    socket.setSslConfiguration(TlsTrust::configuration());
    const PendingResult<QString> outcome; // empty: open
    QObject::connect(&socket, &QWebSocket::connected, [outcome] { outcome.settle(QString()); });
    QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     [outcome, &socket](QAbstractSocket::SocketError) { outcome.settle(socket.errorString()); });
    QObject::connect(&socket, &QWebSocket::disconnected,
                     [outcome, &socket] { outcome.settle(socket.errorString().isEmpty() ? u"closed"_s : socket.errorString()); });
    socket.open(url);
    const std::optional<QString> error = co_await outcome.wait(limit);
    socket.abort();
    if (error && error->isEmpty()) {
        report.pass(group, u"WebSocket"_s, u"%1 opens"_s.arg(url.toString()));
        co_return;
    }
    report.fail(group, u"WebSocket"_s,
                error ? u"%1 does not open: %2"_s.arg(url.toString(), *error)
                      : u"%1 did not open within %2 s"_s.arg(url.toString()).arg(limit.count() / 1000.0),
                u"A proxy or firewall may refuse WebSocket upgrades; ask the network's administrator to let "
                "%1 through."_s.arg(url.host()));
}
