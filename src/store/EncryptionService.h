#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Encrypts the stored password with AES-256-CBC (PKCS#7 padding) under one random key per
// installation. The key lives in ".enc_key" in the application support directory: its 32 bytes
// in base64 (44 characters, no line end), readable and writable by the owner only.
//
// Stored form: base64(IV) ":" base64(ciphertext), standard base64 with padding, a fresh 16-byte
// IV from the secure random source for every encryption. An empty text encrypts to one block
// (24 + ":" + 24 characters).
class EncryptionService
{
public:
    EncryptionService() = default;
    ~EncryptionService();
    EncryptionService(const EncryptionService &) = default;
    EncryptionService &operator=(const EncryptionService &) = default;

    // Loads the key from the key file, or creates a new key and writes the file when there is
    // none (missing, unreadable or empty file). Throws StoreError when the file's text is not
    // base64 of 32 bytes, or when a new key cannot be made or written.
    void init();
    bool isReady() const { return !key.isEmpty(); }

    // The stored form of `text`. Throws StoreError before init() or when encryption fails.
    QString encrypt(const QString &text) const;
    // The text of a stored form. Throws StoreError when it cannot be read back: no ":", bad
    // base64, an IV that is not 16 bytes, wrong padding (another key), or bytes that are not
    // UTF-8. Pieces after a second ":" are ignored.
    QString decrypt(const QString &stored) const;

    // ".enc_key" in Paths::applicationSupportDir().
    static QString keyFilePath();

private:
    // The trimmed key text, or nothing when the file is missing, unreadable or empty.
    static std::optional<QString> _readDesktopKey();
    // Creates or replaces the key file with exactly `keyText`, owner-only.
    static void _writeDesktopKey(const QString &keyText);

    QByteArray key;
};
