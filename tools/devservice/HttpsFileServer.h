#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QStringList>

class QSslServer;
class QSslSocket;

// A small HTTPS server on 127.0.0.1 that serves fixed bodies by path, for the local service's
// update files and for tests of clients that fetch files. GET and HEAD; one request per
// connection (the answer closes it). A path without content gets "404 Not Found"; a stalled
// path is read but never answered.
class HttpsFileServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpsFileServer(const QSslConfiguration &tls, QObject *parent = nullptr);
    ~HttpsFileServer() override;

    // Listens at `port` (0: a free one); false when it cannot.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "https://127.0.0.1:{port}".
    QString baseUrl() const;
    QString errorString() const;

    void serve(const QString &path, const QByteArray &body, int status = 200);
    void remove(const QString &path) { files.remove(path); }
    void stall(const QString &path) { stalled.append(path); }
    // Answers `path` with a redirect to `location`.
    void redirect(const QString &path, const QString &location, int status = 302);
    // The answer for `path` declares no length (the body ends with the connection).
    void omitLength(const QString &path) { files[path].declareLength = false; }
    // The answer for `path` declares its whole length but breaks off after `bytes` of the body.
    void cutAfter(const QString &path, qsizetype bytes) { files[path].cutAfter = bytes; }

    // The paths asked for, in order, and their methods ("GET", "HEAD").
    const QStringList &requests() const { return asked; }
    const QStringList &methods() const { return verbs; }

Q_SIGNALS:
    void requested(const QString &path);

private:
    struct File
    {
        QByteArray body;
        int status = 200;
        QByteArray location;
        bool declareLength = true;
        qsizetype cutAfter = -1;
    };

    void onReadable(QSslSocket *socket);

    QSslServer *server;
    QHash<QString, File> files;
    QStringList stalled;
    QStringList asked;
    QStringList verbs;
};
