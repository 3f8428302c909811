#include "account/AccountLogin.h"

#include "server/SocketService.h"
#include "store/CredentialService.h"
#include "store/StoreError.h"

QCoro::Task<std::optional<QString>> AccountLogin::tryLogin(QString domain, QString username, QString password)
{
    auto *link = new SocketService(domain, username, password);
    const std::optional<QString> result = co_await link->tryLogin();
    link->dispose();
    // The answer may have been handed over from inside the link's own socket handling, which
    // is still on the stack: the link goes once that has returned.
    link->deleteLater();
    co_return result;
}

QCoro::Task<std::optional<QString>> AccountLogin::loginAndStore(std::shared_ptr<CredentialService> credentials,
                                                                QString domain, QString username, QString password)
{
    domain = domain.trimmed();
    username = username.trimmed();
    const std::optional<QString> refusal = co_await tryLogin(domain, username, password);
    if (refusal)
        co_return refusal;
    try {
        credentials->save(domain, password, username);
    } catch (const StoreError &error) {
        co_return QStringLiteral("The login was accepted but cannot be stored: %1").arg(error.message());
    }
    co_return std::nullopt;
}
