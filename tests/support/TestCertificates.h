#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <optional>

// A certificate authority and a server certificate for 127.0.0.1, ::1 and localhost signed by
// it, made at run time with the openssl command. Point QUILLMARSH_CA_FILE at caFile to make the
// bridge trust the server; a second, independent set gives a server nobody trusts.
class TestCertificates
{
public:
    // Writes the CA, the server key and certificate into `dir` (which must exist and outlive
    // their use). Nothing and a reason in `error` when openssl fails.
    static std::optional<TestCertificates> create(const QString &dir, QString *error = nullptr);

    QString caFile; // PEM of the CA certificate
    QSslCertificate caCertificate;
    QSslCertificate serverCertificate;
    QSslKey serverKey;

    // What a TLS server presents with these: the server certificate and key, no client checks.
    QSslConfiguration serverConfiguration() const;
};
