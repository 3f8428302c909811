#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QTcpSocket;

// Looks for fiscal devices with a LAN module: tries hosts on a few TCP ports and reports every
// host:port that accepts a connection, as the target text "tcp:{host}:{port}" a networked device
// stores. Accepting a connection proves nothing about what answers; the user confirms.
//
// A NetworkScan object is one stream of results. Nothing is tried before start(); then at most
// `maxInFlight` connection attempts run at once, each given `attemptTimeout`, refilled as they
// end, candidates in order (host by host, each port of the set in order). found() is emitted in
// the order the connections succeed; finished() once every candidate was tried. cancel() stops
// starting attempts: those in flight end on their own and report nothing, and finished() is not
// emitted. Deleting the object aborts whatever is in flight.
class NetworkScan : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        int maxInFlight = 48;
        std::chrono::milliseconds attemptTimeout{400};
    };

    static constexpr int maxSubnets = 4;
    static constexpr int lanModulePort = 4999; // the usual port of a LAN / WLAN module
    static constexpr int rawPrintPort = 9100;  // the raw printing port, which modules use too

    // The /24 networks of this computer's IPv4 addresses, as prefixes up to and including the last
    // "." ("192.168.1."): loopback (127.*) and link-local (169.254.*) addresses and IPv6 addresses
    // are left out, a network counts once, and at most the first four in listing order are kept.
    // When the interfaces cannot be listed, that is logged and what was collected is used.
    static QStringList localSubnets();
    // The caller's port, then 4999, then 9100, each once. A caller's port outside 1 to 65535
    // cannot be tried and is left out.
    static QList<int> portSet(int callerPort);
    // Hosts 1 to 254 of each prefix, prefix by prefix.
    static QStringList hostsOf(const QStringList &prefixes);
    // "tcp:{host}:{port}".
    static QString targetFor(const QString &host, int port);

    // The stream over the hosts of this computer's local subnets.
    static NetworkScan *scan(const QList<int> &ports, QObject *parent = nullptr);
    static NetworkScan *scan(const QList<int> &ports, Timings timings, QObject *parent = nullptr);
    // The stream over explicit hosts.
    static NetworkScan *scanHosts(const QStringList &hosts, const QList<int> &ports, QObject *parent = nullptr);
    static NetworkScan *scanHosts(const QStringList &hosts, const QList<int> &ports, Timings timings,
                                  QObject *parent = nullptr);

    ~NetworkScan() override;

    // Starts the attempts; a second call does nothing.
    void start();
    void cancel();

    bool isStarted() const { return started; }
    bool isCancelled() const { return cancelled; }
    bool isFinished() const { return done; }
    int candidateCount() const { return int(candidates.size()); }
    int attemptsStarted() const { return next; }
    int inFlight() const { return int(attempts.size()); }
    int mostInFlight() const { return peakInFlight; }

Q_SIGNALS:
    void found(const QString &target);
    void finished();

private:
    struct Candidate
    {
        QString host;
        int port = 0;
    };

    NetworkScan(QList<Candidate> candidates, Timings timings, QObject *parent);

    void _fill();
    void _startAttempt(const Candidate &candidate);
    void _attemptEnded(QTcpSocket *socket, bool accepted);
    void _finishIfDone();

    QList<Candidate> candidates;
    Timings timings;
    QHash<QTcpSocket *, Candidate> attempts; // in flight
    int next = 0;
    int peakInFlight = 0;
    bool started = false;
    bool cancelled = false;
    bool done = false;
    bool filling = false;
};
