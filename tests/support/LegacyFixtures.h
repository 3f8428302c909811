#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <openssl/evp.h>

// Old settings files for the import tests: a temporary APPDATA, and the old program's password
// encryption with an IV of the tests' own.
namespace LegacyFixtures {

inline const QByteArray testIv = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

// The old program's stored form of `plain`: AES-192-CTR under the first 24 bytes of
// SHA-256(machineId) and `iv`, as hexadecimal digits.
inline QString encryptOldBytes(const QByteArray &plain, const QString &machineId, const QByteArray &iv = testIv)
{
    const QByteArray key = QCryptographicHash::hash(machineId.toUtf8(), QCryptographicHash::Sha256).left(24);
    QByteArray out(plain.size() + 16, '\0');
    int written = 0;
    int last = 0;
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_192_ctr(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char *>(out.data()), &written,
                      reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char *>(out.data()) + written, &last);
    EVP_CIPHER_CTX_free(context);
    out.truncate(written + last);
    return QString::fromLatin1(out.toHex());
}

inline QString encryptOld(const QString &password, const QString &machineId, const QByteArray &iv = testIv)
{
    return encryptOldBytes(password.toUtf8(), machineId, iv);
}

// APPDATA pointed at a temporary folder for the lifetime of a test; the old file's place in it.
class TempAppData
{
public:
    TempAppData() : saved(qgetenv("APPDATA")), wasSet(qEnvironmentVariableIsSet("APPDATA"))
    {
        qputenv("APPDATA", dir.path().toUtf8());
    }
    ~TempAppData()
    {
        if (wasSet)
            qputenv("APPDATA", saved);
        else
            qunsetenv("APPDATA");
    }
    QString oldFile() const { return dir.path() + QStringLiteral("/Tallyhaven/storage/data.json"); }
    void write(const QByteArray &content) const
    {
        QDir().mkpath(dir.path() + QStringLiteral("/Tallyhaven/storage"));
        QFile file(oldFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the old settings file");
        file.write(content);
    }
    void write(const QJsonObject &content) const { write(QJsonDocument(content).toJson()); }

private:
    QTemporaryDir dir;
    QByteArray saved;
    bool wasSet;
};

} // namespace LegacyFixtures
