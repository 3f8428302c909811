#pragma once

#include "common/Records.h"
#include "store/DatabaseService.h"
#include "store/EncryptionService.h"

#include <optional>

// The one remembered login. The password is kept only in encrypted form (EncryptionService) in
// the store's credentials table; domain and user name are kept as given. One object is made by
// the start-up screen and handed on to the login and home screens.
//
// Database and key failures throw StoreError to the caller.
class CredentialService
{
public:
    // `database` needs no domain: the credentials table is not scoped by one.
    explicit CredentialService(DatabaseService database = DatabaseService(),
                               EncryptionService encryption = EncryptionService());

    // Loads or creates the key. Must have run before load() and save(), which throw otherwise.
    void init();
    // The stored login, or nothing when there is none. In the fiscal test mode with a login in
    // the environment, that login (nothing is read). A stored login that cannot be read back (a
    // value missing, or a password that does not decrypt, e.g. after the key was replaced) is
    // deleted and nothing is returned.
    std::optional<Login> load();
    // Encrypts the password and stores the login in place of any earlier one.
    void save(const QString &domain, const QString &password, const QString &username);
    // Deletes the stored login.
    void clear();

private:
    DatabaseService database;
    EncryptionService encryption;
};
