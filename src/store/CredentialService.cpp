#include "store/CredentialService.h"

#include "store/StoreError.h"

CredentialService::CredentialService(DatabaseService database, EncryptionService encryption)
    : database(std::move(database)), encryption(std::move(encryption))
{
}

void CredentialService::init()
{
    encryption.init();
}

std::optional<Login> CredentialService::load()
{
    if (const std::optional<FiscalTestMode> &testMode = database.fiscalTestMode(); testMode && testMode->login)
        return testMode->login;
    // Checked first: without the key every stored password would look unreadable and be deleted.
    if (!encryption.isReady())
        throw StoreError(QStringLiteral("the login cannot be loaded before the key"));

    const std::optional<QVariantMap> row = database.loadCredential();
    if (!row)
        return std::nullopt;
    const auto present = [&](const char *key) {
        const QVariant value = row->value(QLatin1String(key));
        return value.isValid() && !value.isNull();
    };
    if (present("domain") && present("username") && present("password_enc")) {
        try {
            return Login{row->value(QStringLiteral("domain")).toString(),
                         row->value(QStringLiteral("username")).toString(),
                         encryption.decrypt(row->value(QStringLiteral("password_enc")).toString())};
        } catch (const StoreError &) {
            // Unreadable: dropped below so that the user simply logs in again.
        }
    }
    database.clearCredentials();
    return std::nullopt;
}

void CredentialService::save(const QString &domain, const QString &password, const QString &username)
{
    database.upsertCredential(domain, encryption.encrypt(password), username);
}

void CredentialService::clear()
{
    database.clearCredentials();
}
