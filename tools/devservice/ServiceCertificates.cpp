#include "ServiceCertificates.h"

#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

template <auto Free>
struct Deleter
{
    template <typename T>
    void operator()(T *pointer) const
    {
        Free(pointer);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

const QString caName = QStringLiteral("ca.pem");
const QString caKeyName = QStringLiteral("ca-key.pem");
const QString serverName = QStringLiteral("server.pem");
const QString serverKeyName = QStringLiteral("server-key.pem");

QString opensslError(const QString &what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return what + QStringLiteral(": ") + QString::fromLatin1(text);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces `path` in one step with a file that only its owner can read.
bool writePrivate(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString temporary = path + QStringLiteral(".tmp");
    QFile::remove(temporary);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(temporary, file.errorString());
        file.remove();
        return false;
    }
    file.close();
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("cannot replace %1").arg(path);
        QFile::remove(temporary);
        return false;
    }
    return true;
}

Cert readCertificate(const QString &path)
{
    const QByteArray pem = readFile(path);
    if (pem.isEmpty())
        return nullptr;
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return cert;
}

Key readKey(const QString &path)
{
    const QByteArray pem = readFile(path);
    if (pem.isEmpty())
        return nullptr;
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return key;
}

QByteArray pemOf(X509 *cert)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(bio.get(), cert))
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

QByteArray pemOf(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

// True when the certificate is still valid `days` from now.
bool validFor(X509 *cert, int days)
{
    time_t then = std::time(nullptr) + time_t(days) * 86400;
    return X509_cmp_time(X509_get0_notAfter(cert), &then) > 0 && X509_cmp_current_time(X509_get0_notBefore(cert)) < 0;
}

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(cert, extension.get(), -1);
}

// A new certificate for `key`, signed by `issuerKey` (the issuer being `issuer`, or the new
// certificate itself when there is none).
Cert makeCertificate(EVP_PKEY *key, const char *commonName, int days, X509 *issuer, EVP_PKEY *issuerKey,
                     const QList<std::pair<int, const char *>> &extensions, QString *error)
{
    Cert cert(X509_new());
    Bignum serial(BN_new());
    if (!cert || !serial || !X509_set_version(cert.get(), X509_VERSION_3) ||
        !BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
        // An hour back, so that a clock a little behind still accepts it.
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(days) * 86400) ||
        !X509_set_pubkey(cert.get(), key) ||
        !X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0) ||
        !X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer ? issuer : cert.get()))) {
        *error = opensslError(QStringLiteral("cannot fill in a certificate"));
        return nullptr;
    }
    for (const auto &[nid, value] : extensions)
        if (!addExtension(cert.get(), issuer ? issuer : cert.get(), nid, value)) {
            *error = opensslError(QStringLiteral("cannot add the extension %1").arg(QString::fromLatin1(value)));
            return nullptr;
        }
    if (!X509_sign(cert.get(), issuerKey, EVP_sha256())) {
        *error = opensslError(QStringLiteral("cannot sign a certificate"));
        return nullptr;
    }
    return cert;
}

Key newKey(QString *error)
{
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        *error = opensslError(QStringLiteral("cannot make a key"));
    return key;
}

bool serverCertificateFits(X509 *server, EVP_PKEY *serverKey, X509 *ca)
{
    Key caPublic(X509_get_pubkey(ca));
    const bool fits = caPublic && X509_verify(server, caPublic.get()) == 1 &&
                      X509_check_private_key(server, serverKey) == 1 && validFor(server, ServiceCertificates::renewDays) &&
                      X509_check_host(server, "localhost", 0, 0, nullptr) == 1 &&
                      X509_check_ip_asc(server, "127.0.0.1", 0) == 1 && X509_check_ip_asc(server, "::1", 0) == 1;
    ERR_clear_error();
    return fits;
}

} // namespace

std::optional<ServiceCertificates> ServiceCertificates::loadOrCreate(const QString &dir, QString *error)
{
    QString failure;
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return std::nullopt;
    };
    const QDir folder(dir);
    if (!QDir().mkpath(dir))
        return fail(QStringLiteral("cannot create %1").arg(dir));

    ServiceCertificates result;
    Cert ca = readCertificate(folder.filePath(caName));
    Key caKey = readKey(folder.filePath(caKeyName));
    if (!ca || !caKey || X509_check_private_key(ca.get(), caKey.get()) != 1 || !validFor(ca.get(), renewDays)) {
        ERR_clear_error();
        caKey = newKey(&failure);
        if (!caKey)
            return fail(failure);
        ca = makeCertificate(caKey.get(), "Quillmarsh local service CA", caDays, nullptr, caKey.get(),
                             {{NID_basic_constraints, "critical,CA:TRUE"},
                              {NID_key_usage, "critical,keyCertSign,cRLSign"},
                              {NID_subject_key_identifier, "hash"}},
                             &failure);
        if (!ca)
            return fail(failure);
        // The key first: a certificate without its key would be replaced at the next start anyway.
        if (!writePrivate(folder.filePath(caKeyName), pemOf(caKey.get()), &failure) ||
            !writePrivate(folder.filePath(caName), pemOf(ca.get()), &failure))
            return fail(failure);
        result.madeCa = true;
    }

    Cert server = readCertificate(folder.filePath(serverName));
    Key serverKey = readKey(folder.filePath(serverKeyName));
    if (result.madeCa || !server || !serverKey || !serverCertificateFits(server.get(), serverKey.get(), ca.get())) {
        serverKey = newKey(&failure);
        if (!serverKey)
            return fail(failure);
        server = makeCertificate(serverKey.get(), "localhost", serverDays, ca.get(), caKey.get(),
                                 {{NID_basic_constraints, "critical,CA:FALSE"},
                                  {NID_key_usage, "critical,digitalSignature"},
                                  {NID_ext_key_usage, "serverAuth"},
                                  {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
                                  {NID_authority_key_identifier, "keyid:always"}},
                                 &failure);
        if (!server)
            return fail(failure);
        if (!writePrivate(folder.filePath(serverKeyName), pemOf(serverKey.get()), &failure) ||
            !writePrivate(folder.filePath(serverName), pemOf(server.get()), &failure))
            return fail(failure);
        result.madeServer = true;
    }

    result.caFile = folder.absoluteFilePath(caName);
    result.caCertificate = QSslCertificate(pemOf(ca.get()), QSsl::Pem);
    result.serverCertificate = QSslCertificate(pemOf(server.get()), QSsl::Pem);
    result.serverKey = QSslKey(pemOf(serverKey.get()), QSsl::Ec, QSsl::Pem);
    if (result.caCertificate.isNull() || result.serverCertificate.isNull() || result.serverKey.isNull())
        return fail(QStringLiteral("Qt cannot read the certificates in %1").arg(dir));
    return result;
}

QSslConfiguration ServiceCertificates::serverConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain({serverCertificate, caCertificate});
    config.setPrivateKey(serverKey);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}
