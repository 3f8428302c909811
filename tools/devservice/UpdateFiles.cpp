#include "UpdateFiles.h"

#include "HttpsFileServer.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray UpdateFiles::setup(int build)
{
    return QByteArrayLiteral("Stand-in setup of the local service for build ") + QByteArray::number(build) + '\n';
}

QString UpdateFiles::setupName(int build)
{
    return QStringLiteral("quillmarsh-setup-%1.bin").arg(build);
}

QByteArray UpdateFiles::manifest(int build, const QString &platform)
{
    const QByteArray file = setup(build);
    const QJsonObject entry{
        {QStringLiteral("build"), build},
        {QStringLiteral("version"), QStringLiteral("local-%1").arg(build)},
        {QStringLiteral("url"), setupName(build)},
        {QStringLiteral("size"), file.size()},
        {QStringLiteral("md5"), QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Md5).toHex())},
    };
    return QJsonDocument(QJsonObject{{QStringLiteral("platforms"), QJsonObject{{platform, entry}}}}).toJson();
}

void UpdateFiles::publish(HttpsFileServer &server, int build, const QString &platform)
{
    server.serve(QString::fromLatin1(manifestPath), manifest(build, platform));
    server.serve(QStringLiteral("/Desktop/beta/") + setupName(build), setup(build));
}
