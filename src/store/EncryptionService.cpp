#include "store/EncryptionService.h"

#include "platform/Paths.h"
#include "platform/Seam.h"
#include "store/StoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

constexpr int keyBytes = 32;
constexpr int ivBytes = 16;
constexpr int blockBytes = 16;

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw StoreError(QStringLiteral("the secure random source failed"));
    return bytes;
}

std::optional<QByteArray> decodeBase64(const QString &text)
{
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns characters outside Latin-1 into '?', which the strict decoder refuses.
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return result.decoded;
}

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// AES-256-CBC with PKCS#7 padding in one pass; nothing on any failure (wrong padding included).
std::optional<QByteArray> aes256Cbc(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &input)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return std::nullopt;
    const auto *keyData = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *ivData = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keyData, ivData, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    QByteArray output(input.size() + blockBytes, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                         int(input.size()))
            != 1
        || EVP_CipherFinal_ex(context.get(), out + written, &last) != 1) {
        OPENSSL_cleanse(output.data(), size_t(output.size()));
        return std::nullopt;
    }
    output.truncate(written + last);
    return output;
}

} // namespace

EncryptionService::~EncryptionService()
{
    if (!key.isEmpty())
        OPENSSL_cleanse(key.data(), size_t(key.size()));
}

QString EncryptionService::keyFilePath()
{
    return QDir(Seam<Paths>::get().applicationSupportDir()).filePath(QStringLiteral(".enc_key"));
}

std::optional<QString> EncryptionService::_readDesktopKey()
{
    QFile file(keyFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void EncryptionService::_writeDesktopKey(const QString &keyText)
{
    const QString path = keyFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    // A new file is created owner-only from the start; one being replaced is narrowed first.
    if (file.exists())
        file.setPermissions(ownerOnly);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)
        || file.write(keyText.toLatin1()) != keyText.size() || !file.flush())
        throw StoreError(QStringLiteral("cannot write the key file %1: %2").arg(path, file.errorString()));
}

void EncryptionService::init()
{
    QString keyText;
    if (const std::optional<QString> stored = _readDesktopKey()) {
        keyText = *stored;
    } else {
        QByteArray fresh = randomBytes(keyBytes);
        keyText = QString::fromLatin1(fresh.toBase64());
        OPENSSL_cleanse(fresh.data(), size_t(fresh.size()));
        _writeDesktopKey(keyText);
    }
    std::optional<QByteArray> decoded = decodeBase64(keyText);
    // AES-256 reads exactly 32 key bytes: any other length would read past the buffer or use a
    // weaker cipher than the one the stored passwords were made with.
    if (!decoded || decoded->size() != keyBytes) {
        if (decoded)
            OPENSSL_cleanse(decoded->data(), size_t(decoded->size()));
        throw StoreError(QStringLiteral("the key file %1 does not hold a valid key").arg(keyFilePath()));
    }
    if (!key.isEmpty())
        OPENSSL_cleanse(key.data(), size_t(key.size()));
    key = std::move(*decoded);
}

QString EncryptionService::encrypt(const QString &text) const
{
    if (!isReady())
        throw StoreError(QStringLiteral("the encryption key is not loaded"));
    const QByteArray iv = randomBytes(ivBytes);
    QByteArray plain = text.toUtf8();
    const std::optional<QByteArray> cipher = aes256Cbc(true, key, iv, plain);
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    if (!cipher)
        throw StoreError(QStringLiteral("encryption failed"));
    return QString::fromLatin1(iv.toBase64() + ':' + cipher->toBase64());
}

QString EncryptionService::decrypt(const QString &stored) const
{
    if (!isReady())
        throw StoreError(QStringLiteral("the encryption key is not loaded"));
    const QStringList pieces = stored.split(QLatin1Char(':'));
    if (pieces.size() < 2)
        throw StoreError(QStringLiteral("the stored password has no IV"));
    const std::optional<QByteArray> iv = decodeBase64(pieces.at(0));
    const std::optional<QByteArray> cipher = decodeBase64(pieces.at(1));
    if (!iv || !cipher)
        throw StoreError(QStringLiteral("the stored password is not base64"));
    if (iv->size() != ivBytes)
        throw StoreError(QStringLiteral("the stored password's IV is not %1 bytes").arg(ivBytes));
    std::optional<QByteArray> plain = aes256Cbc(false, key, *iv, *cipher);
    if (!plain)
        throw StoreError(QStringLiteral("the stored password cannot be decrypted"));
    // Keep a leading U+FEFF: it is part of the password, not a byte-order mark.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(*plain);
    OPENSSL_cleanse(plain->data(), size_t(plain->size()));
    if (decoder.hasError())
        throw StoreError(QStringLiteral("the stored password is not UTF-8"));
    return text;
}
