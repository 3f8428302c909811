#pragma once

#include "cli/DoctorChecks.h"

#include <QHostAddress>
#include <QUrl>

// The way to the service of the stored login's domain, and to no other address: the name
// resolves, a TCP connection opens, TLS completes with a certificate this system trusts (with
// the bridge's own trust settings), and the WebSocket at wss://{domain}/fiscal opens. Nothing is
// sent over it: no login, no frame. Each step runs only when the one before it passed.
class ServiceChecks : public DoctorChecks
{
public:
    explicit ServiceChecks(std::chrono::milliseconds limit) : limit(limit) {}
    QCoro::Task<> run(DoctorFindings &findings, DoctorReport &report) override;

private:
    QCoro::Task<std::optional<QHostAddress>> _resolve(QUrl url, DoctorReport &report);
    QCoro::Task<bool> _connect(QHostAddress address, QUrl url, DoctorReport &report);
    QCoro::Task<bool> _tls(QUrl url, DoctorReport &report);
    QCoro::Task<> _webSocket(QUrl url, DoctorReport &report);

    std::chrono::milliseconds limit;
};
