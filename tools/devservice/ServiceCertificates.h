#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <optional>

// The local service's own certificate authority and its server certificate for localhost,
// 127.0.0.1 and ::1, kept in the service's data folder:
//
//   ca.pem          the CA certificate: hand it to the bridge as QUILLMARSH_CA_FILE
//   ca-key.pem      the CA's private key (owner only)
//   server.pem      the server certificate, signed by the CA
//   server-key.pem  its private key (owner only)
//
// The first start makes all four; later starts reuse them, so a bridge that trusts ca.pem keeps
// trusting the service. A server certificate that is missing, unreadable, not signed by the CA
// or close to its end is made again from the CA; a CA that is missing, unreadable or close to
// its end is replaced together with the server certificate (the bridge then needs the new ca.pem).
class ServiceCertificates
{
public:
    static constexpr int caDays = 3650;
    static constexpr int serverDays = 365;
    static constexpr int renewDays = 30; // a certificate with fewer days left is made again

    // Nothing, with the reason in `error`, when the folder cannot be written or OpenSSL fails.
    static std::optional<ServiceCertificates> loadOrCreate(const QString &dir, QString *error = nullptr);

    QString caFile;
    QSslCertificate caCertificate;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
    bool madeCa = false;     // this start made a new CA
    bool madeServer = false; // this start made a new server certificate

    // What the server presents: its certificate (with the CA behind it) and key; no client
    // certificates are asked for.
    QSslConfiguration serverConfiguration() const;
};
