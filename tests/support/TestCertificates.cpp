#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

bool runOpenssl(const QString &dir, const QStringList &arguments, QString *error)
{
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60'000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl %1 failed: %2 %3")
                         .arg(arguments.value(0), openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::optional<TestCertificates> TestCertificates::create(const QString &dir, QString *error)
{
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const QString days = QStringLiteral("2");

    if (!runOpenssl(dir,
                    QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                        QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                    QStringLiteral("ca.pem"), QStringLiteral("-days"), days, QStringLiteral("-subj"),
                                    QStringLiteral("/CN=Quillmarsh Test CA"), QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                    error))
        return std::nullopt;

    if (!runOpenssl(dir,
                    QStringList{QStringLiteral("req")} + ecKey +
                        QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                    QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                    error))
        return std::nullopt;

    QFile extensions(QDir(dir).filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)) {
        if (error)
            *error = extensions.errorString();
        return std::nullopt;
    }
    extensions.write("basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n");
    extensions.close();

    if (!runOpenssl(dir,
                    {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                     QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                     QStringLiteral("-days"), days, QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                    error))
        return std::nullopt;

    TestCertificates result;
    result.caFile = QDir(dir).filePath(QStringLiteral("ca.pem"));
    result.caCertificate = QSslCertificate(readFile(result.caFile), QSsl::Pem);
    result.serverCertificate = QSslCertificate(readFile(QDir(dir).filePath(QStringLiteral("server.pem"))), QSsl::Pem);
    result.serverKey = QSslKey(readFile(QDir(dir).filePath(QStringLiteral("server.key"))), QSsl::Ec, QSsl::Pem);
    if (result.caCertificate.isNull() || result.serverCertificate.isNull() || result.serverKey.isNull()) {
        if (error)
            *error = QStringLiteral("openssl wrote certificates Qt cannot read");
        return std::nullopt;
    }
    return result;
}

QSslConfiguration TestCertificates::serverConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(serverCertificate);
    config.setPrivateKey(serverKey);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}
