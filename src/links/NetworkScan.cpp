#include "links/NetworkScan.h"

#include "links/TcpSerialManager.h"
#include "logging/DebugPrint.h"
#include "platform/NetworkInterfaces.h"
#include "platform/Seam.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

QStringList NetworkScan::localSubnets()
{
    const NetworkInterfaces::Listing listing = Seam<NetworkInterfaces>::get().addresses();
    if (listing.error)
        debugPrint(u"[TCP] Could not list interfaces: %1"_s.arg(*listing.error));

    QStringList prefixes;
    for (const QString &address : listing.addresses) {
        if (prefixes.size() >= maxSubnets)
            break;
        if (address.startsWith(u"169.254.") || address.startsWith(u"127."))
            continue;
        // IPv6 addresses have no "." after their first character.
        if (address.indexOf(u'.', 1) < 0)
            continue;
        const QString prefix = address.left(address.lastIndexOf(u'.') + 1);
        if (!prefixes.contains(prefix))
            prefixes.append(prefix);
    }
    return prefixes;
}

QList<int> NetworkScan::portSet(int callerPort)
{
    QList<int> ports;
    for (int port : {callerPort, int(lanModulePort), int(rawPrintPort)}) {
        if (port >= 1 && port <= 65535 && !ports.contains(port))
            ports.append(port);
    }
    return ports;
}

QStringList NetworkScan::hostsOf(const QStringList &prefixes)
{
    QStringList hosts;
    hosts.reserve(prefixes.size() * 254);
    for (const QString &prefix : prefixes) {
        for (int host = 1; host <= 254; ++host)
            hosts.append(prefix + QString::number(host));
    }
    return hosts;
}

QString NetworkScan::targetFor(const QString &host, int port)
{
    return TcpSerialManager::targetFor(host, port);
}

NetworkScan *NetworkScan::scan(const QList<int> &ports, QObject *parent)
{
    return scan(ports, Timings{}, parent);
}

NetworkScan *NetworkScan::scan(const QList<int> &ports, Timings timings, QObject *parent)
{
    return scanHosts(hostsOf(localSubnets()), ports, timings, parent);
}

NetworkScan *NetworkScan::scanHosts(const QStringList &hosts, const QList<int> &ports, QObject *parent)
{
    return scanHosts(hosts, ports, Timings{}, parent);
}

NetworkScan *NetworkScan::scanHosts(const QStringList &hosts, const QList<int> &ports, Timings timings,
                                    QObject *parent)
{
    QList<Candidate> candidates;
    candidates.reserve(hosts.size() * ports.size());
    for (const QString &host : hosts) {
        for (int port : ports)
            candidates.append({host, port});
    }
    return new NetworkScan(std::move(candidates), timings, parent);
}

NetworkScan::NetworkScan(QList<Candidate> candidates, Timings timings, QObject *parent)
    : QObject(parent), candidates(std::move(candidates)), timings(timings)
{
    this->timings.maxInFlight = qMax(1, this->timings.maxInFlight);
}

NetworkScan::~NetworkScan()
{
    // The sockets are children and go with the object; none of them may report back on the way.
    for (auto it = attempts.cbegin(); it != attempts.cend(); ++it)
        it.key()->disconnect(this);
    attempts.clear();
}

void NetworkScan::start()
{
    if (started)
        return;
    started = true;
    _fill();
}

void NetworkScan::cancel()
{
    cancelled = true;
}

void NetworkScan::_fill()
{
    // An attempt that ends while being started would call back in here; the outer loop goes on.
    if (filling)
        return;
    filling = true;
    QPointer<NetworkScan> self(this);
    while (self && !cancelled && attempts.size() < timings.maxInFlight && next < candidates.size()) {
        const Candidate candidate = candidates.at(next++);
        _startAttempt(candidate);
    }
    if (!self)
        return;
    filling = false;
    _finishIfDone();
}

void NetworkScan::_startAttempt(const Candidate &candidate)
{
    auto *socket = new QTcpSocket(this);
    auto *timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    attempts.insert(socket, candidate);
    peakInFlight = qMax(peakInFlight, int(attempts.size()));

    connect(socket, &QTcpSocket::connected, this, [this, socket] { _attemptEnded(socket, true); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { _attemptEnded(socket, false); });
    connect(timeout, &QTimer::timeout, this, [this, socket] { _attemptEnded(socket, false); });
    timeout->start(timings.attemptTimeout);
    socket->connectToHost(candidate.host, quint16(candidate.port));
}

void NetworkScan::_attemptEnded(QTcpSocket *socket, bool accepted)
{
    const auto it = attempts.find(socket);
    if (it == attempts.end())
        return;
    const Candidate candidate = *it;
    attempts.erase(it);
    socket->disconnect(this);
    if (accepted)
        socket->close();
    else
        socket->abort();
    socket->deleteLater();

    QPointer<NetworkScan> self(this);
    if (accepted && !cancelled)
        Q_EMIT found(targetFor(candidate.host, candidate.port));
    if (self)
        _fill();
}

void NetworkScan::_finishIfDone()
{
    if (done || cancelled || !started || !attempts.isEmpty() || next < candidates.size())
        return;
    done = true;
    Q_EMIT finished();
}
