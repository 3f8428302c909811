#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

// The running bridge's command socket: a local (Unix domain) socket in a folder only the user
// can enter, never a network port. `quillmarsh status` and `quillmarsh devices` talk to it.
//
// One request per connection: a JSON object on one line; the answer is one JSON object on one
// line, then the bridge closes the connection. A client that closes (or shuts its writing side)
// before its line is complete, or does not complete it within the request limit, is dropped
// without an answer: nothing a local client does may hold the bridge's event loop or a
// connection for ever. Requests are never logged (a device record may
// carry a name the user considers private, and nothing here needs it in the log).
class ControlServer : public QObject
{
    Q_OBJECT
public:
    // The longest request line accepted.
    static constexpr qint64 maxRequestBytes = 1 << 20;
    // How long a client has to send its whole request line. The command line sends its request at
    // once; only a stuck or hostile client comes near it.
    static constexpr std::chrono::milliseconds requestLimit{5'000};

    explicit ControlServer(QObject *parent = nullptr, std::chrono::milliseconds limitPerRequest = requestLimit);
    ~ControlServer() override;

    // "control" in the application support folder, made with owner-only rights. It lives beside
    // the instance lock, so one user's bridges (and tests with their own home) never meet.
    static QString folder();
    // The socket's full path; the fiscal test bridge has its own.
    static QString socketPath(bool testMode);

    // Answers every request; an answer always comes, a thrown std::exception becomes
    // {"ok": false, "error": …}.
    std::function<QCoro::Task<QJsonObject>(QJsonObject request)> onRequest;

    // Listens at socketPath(testMode); a socket file left by an ended bridge is replaced (the
    // caller holds the instance lock, so no live bridge owns it). False and the reason in
    // `error` when it cannot.
    bool listen(bool testMode, QString *error);
    // Stops listening and removes the socket file.
    void close();

private:
    void _accept();
    // Reads what has arrived; serves the request once its line is complete.
    void _read(QLocalSocket *socket);
    // Answers a request line (nothing: one longer than any request), then closes.
    QCoro::Task<> _serve(QLocalSocket *socket, std::optional<QByteArray> line);
    QCoro::Task<QJsonObject> _answer(std::optional<QByteArray> line);
    // Ends a connection without an answer.
    void _drop(QLocalSocket *socket);

    QLocalServer *server;
    std::chrono::milliseconds limit;
    // What each connection has sent so far, until its line is complete.
    QHash<QLocalSocket *, QByteArray> received;
};
