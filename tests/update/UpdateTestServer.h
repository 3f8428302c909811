#pragma once

#include "HttpsFileServer.h"
#include "TestCertificates.h"
#include "update/UpdateService.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// An HTTPS file server on loopback that the bridge trusts (through QUILLMARSH_CA_FILE), with the
// manifest at the maker's path and setup files beside it.
struct UpdateTestServer
{
    static constexpr const char *manifestPath = "/Desktop/beta/latest.json";

    QTemporaryDir dir;
    std::optional<TestCertificates> certificates = TestCertificates::create(dir.path());
    std::unique_ptr<HttpsFileServer> server;

    bool start()
    {
        if (!certificates)
            return false;
        server = std::make_unique<HttpsFileServer>(certificates->serverConfiguration());
        if (!server->listen())
            return false;
        qputenv("QUILLMARSH_CA_FILE", certificates->caFile.toLocal8Bit());
        return true;
    }
    ~UpdateTestServer() { qunsetenv("QUILLMARSH_CA_FILE"); }

    QString manifestUrl() const { return server->baseUrl() + QString::fromLatin1(manifestPath); }

    static QByteArray md5Of(const QByteArray &data)
    {
        return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
    }

    // A manifest for the running platform announcing `build` with the setup `file` at the
    // relative address `name`; `size` and `md5` replace the true values when given.
    static QByteArray manifest(int build, const QByteArray &file, const QString &name = QStringLiteral("setup.exe"),
                               qint64 size = -1, const QString &md5 = QString())
    {
        const QJsonObject entry{{QStringLiteral("build"), build},
                                {QStringLiteral("version"), QStringLiteral("2.%1").arg(build)},
                                {QStringLiteral("url"), name},
                                {QStringLiteral("size"), size >= 0 ? size : file.size()},
                                {QStringLiteral("md5"), md5.isEmpty() ? QString::fromLatin1(md5Of(file)) : md5},
                                {QStringLiteral("commit"), QStringLiteral("abc123")}};
        return QJsonDocument(QJsonObject{{QStringLiteral("platforms"), QJsonObject{{QStringLiteral("linux"), entry}}}})
            .toJson();
    }

    // Publishes `build` with a setup file of `file`.
    void publish(int build, const QByteArray &file, const QString &name = QStringLiteral("setup.exe"))
    {
        server->serve(QString::fromLatin1(manifestPath), manifest(build, file, name));
        server->serve(QStringLiteral("/Desktop/beta/") + name, file);
    }

    // A service that checks this server's manifest, with short waits, installed as build 5.
    std::unique_ptr<UpdateService> service(UpdateTimings timings = fastTimings()) const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUILLMARSH_UPDATE_URL"), manifestUrl());
        auto made = std::make_unique<UpdateService>(environment, timings);
        made->readBuild = [] { return QStringLiteral("5"); };
        return made;
    }

    static UpdateTimings fastTimings()
    {
        UpdateTimings timings;
        timings.firstCheck = std::chrono::milliseconds(20);
        timings.period = std::chrono::milliseconds(100);
        timings.idlePoll = std::chrono::milliseconds(20);
        timings.manifestOpen = std::chrono::seconds(10);
        timings.manifestBody = std::chrono::seconds(10);
        timings.downloadOpen = std::chrono::seconds(10);
        timings.downloadStall = std::chrono::seconds(10);
        return timings;
    }
};
