#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QStringList>

class QSslServer;
class QSslSocket;

// A small HTTPS server on 127.0.0.1 that serves fixed bodies by path, for tests of clients that
// fetch files. One request per connection (the answer closes it). A path without content gets
// "404 Not Found"; a stalled path is read but never answered.
class HttpsFileServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpsFileServer(const QSslConfiguration &tls, QObject *parent = nullptr);
    ~HttpsFileServer() override;

    // Listens at a free port; false when it cannot.
    bool listen();
    quint16 port() const;
    // "https://127.0.0.1:{port}".
    QString baseUrl() const;

    void serve(const QString &path, const QByteArray &body, int status = 200);
    void remove(const QString &path) { files.remove(path); }
    void stall(const QString &path) { stalled.append(path); }

    // The paths asked for, in order.
    const QStringList &requests() const { return asked; }

Q_SIGNALS:
    void requested(const QString &path);

private:
    struct File
    {
        QByteArray body;
        int status = 200;
    };

    void onReadable(QSslSocket *socket);

    QSslServer *server;
    QHash<QString, File> files;
    QStringList stalled;
    QStringList asked;
};
