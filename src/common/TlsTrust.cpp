#include "common/TlsTrust.h"

#include "logging/DebugPrint.h"

#include <QFile>
#include <QSslSocket>

using namespace Qt::StringLiterals;

QList<QSslCertificate> TlsTrust::extraCaCertificates()
{
    const QString path = qEnvironmentVariable("QUILLMARSH_CA_FILE");
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        debugPrint(u"[App] QUILLMARSH_CA_FILE %1 cannot be read: %2"_s.arg(path, file.errorString()));
        return {};
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        debugPrint(u"[App] QUILLMARSH_CA_FILE %1 holds no PEM certificate"_s.arg(path));
    return certificates;
}

QSslConfiguration TlsTrust::configuration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QList<QSslCertificate> extra = extraCaCertificates();
    if (!extra.isEmpty()) {
        // Setting any CA list turns off Qt's on-demand loading of the system roots, so the
        // system's certificates are listed explicitly in front of the extra ones. Reading the
        // store is slow, so it is read once per process.
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        config.setCaCertificates(system + extra);
    }
    return config;
}
