#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class CredentialService;

// Signing in, as the login screen and `quillmarsh login` do it: one real login against the
// service, and only an accepted login is stored.
class AccountLogin
{
public:
    // One short-lived link that logs in once and is disposed whatever the result. Nothing when
    // the service accepted the login, else the text to show.
    static QCoro::Task<std::optional<QString>> tryLogin(QString domain, QString username, QString password);

    // Tries the login and, when accepted, stores it (domain and user name trimmed, the password
    // as given) in place of any earlier one. Nothing when stored, else the text to show.
    static QCoro::Task<std::optional<QString>> loginAndStore(std::shared_ptr<CredentialService> credentials,
                                                             QString domain, QString username, QString password);
};
