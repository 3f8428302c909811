#pragma once

#include "EdiInbox.h"
#include "ServiceAccounts.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <deque>
#include <map>
#include <optional>

class QWebSocket;
class QWebSocketServer;

// A local stand-in for the cloud service: the service side of the bridge's link, a TLS WebSocket
// server at wss://localhost:{port}/fiscal on loopback.
//
// It checks logins against its accounts, keeps the devices each bridge registers (per account,
// with whether they are connected now), answers "names", stores "edi" files through an EdiInbox,
// and sends Asks to the bridge that registered a device, following each one through its "busy"
// heartbeats to its acknowledgement. Every request but "login" needs a login on its connection.
// Passwords are only compared, never printed or kept beyond the accounts it was given.
class DevService : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        quint16 port = 0; // 0: a free port
        ServiceAccounts accounts;
        QString ediDir;
        QStringList refuseEdi; // wildcard patterns of EDI file names to refuse
    };

    // One Ask sent to a bridge and what became of it.
    struct AskRecord
    {
        enum class State { Waiting, Answered, Failed };

        QString id;
        int bridge = 0;
        QString serial;
        QJsonObject request; // the Ask's data as sent
        QDateTime sentAt;
        QElapsedTimer clock;
        int busy = 0; // "busy" heartbeats received for it
        State state = State::Waiting;
        QJsonValue error = QJsonValue::Null; // the acknowledgement's error, or why it failed
        QJsonValue result;                   // the acknowledgement's data
        qint64 roundTripMs = -1;

        QJsonObject toJson(bool full) const;
    };

    DevService(Options options, QSslConfiguration tls, QObject *parent = nullptr);
    ~DevService() override;

    // Listens on 127.0.0.1. False, with the reason in errorString(), when it cannot.
    bool listen();
    void close();
    QString errorString() const { return error; }
    quint16 port() const;

    // Sends an Ask to the bridge on which `request`'s "serial" is registered. The members go out
    // in the service's order (serial, command, cmd, data, timeout, then the rest); a "cmd" given
    // as text ("0x5a", "90") goes out as its number, and a device frame without "command" gets
    // "ask". Its id ("S1", "S2", …), or nothing with the reason in `failure`.
    std::optional<QString> sendAsk(const QJsonObject &request, QString *failure);
    // The Ask with that id, while it is among the last ones kept.
    const AskRecord *ask(const QString &id) const;

    // Everything the operator console shows, as JSON: the bridges with their devices, the recent
    // Asks and EDI files. Long texts in Asks and results are shortened.
    QJsonObject snapshot() const;

    static constexpr int asksKept = 100;
    static constexpr int ediKept = 50;

Q_SIGNALS:
    // Something the console shows changed.
    void changed();
    // An Ask got a heartbeat, its acknowledgement, or failed.
    void askUpdated(const QString &id);
    void logLine(const QString &line);

private:
    struct Device
    {
        QJsonObject payload; // the register data as received
        int bridge = 0;      // the connection that registered it; 0 once withdrawn or gone
    };
    struct Bridge
    {
        int number = 0;
        QPointer<QWebSocket> socket;
        QString peer;
        QDateTime since;
        std::optional<ServiceAccounts::Account> account;
        QString loginDomain;
        QStringList devices; // serial ids registered on this connection, in order
        int busy = 0;
    };

    void _accept();
    void _onText(int bridge, const QString &text);
    void _onClosed(int bridge);
    void _handleLogin(Bridge &bridge, const QString &id, const QJsonObject &data);
    void _handleRegister(Bridge &bridge, const QString &id, const QJsonObject &data);
    void _handleUnregister(Bridge &bridge, const QString &id, const QJsonObject &data);
    void _handleNames(Bridge &bridge, const QString &id);
    void _handleEdi(Bridge &bridge, const QString &id, const QJsonObject &data);
    void _handleBusy(Bridge &bridge, const QJsonObject &data);
    void _handleAck(Bridge &bridge, const QString &id, const QJsonObject &frame);
    void _sendAck(const Bridge &bridge, const QString &id, const QJsonValue &error, const QJsonObject &data = {});
    void _say(const QString &line);
    void _changed();
    QString _accountKey(const Bridge &bridge) const;
    AskRecord *_findAsk(const QString &id);

    Options options;
    QSslConfiguration tls;
    EdiInbox inbox;
    QWebSocketServer *server = nullptr;
    QString error;
    int connections = 0;
    std::map<int, Bridge> bridges;
    QHash<QString, QHash<QString, Device>> devicesByAccount; // account → serial → device
    std::deque<AskRecord> asks;
    QJsonArray ediLog;
    int askSeq = 0;
    bool changePending = false;
};
