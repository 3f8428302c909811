#include "ServiceAccounts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Host and port of a domain text; the port is -1 when none is given.
std::pair<QString, int> hostAndPort(const QString &domain)
{
    const QUrl url(QStringLiteral("wss://") + domain.trimmed());
    if (!url.isValid() || url.host().isEmpty())
        return {domain.trimmed().toLower(), -1};
    return {url.host().toLower(), url.port(-1)};
}

// Compares two secrets in a time that does not depend on where they differ.
bool sameSecret(const QString &a, const QString &b)
{
    const QByteArray x = QCryptographicHash::hash(a.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray y = QCryptographicHash::hash(b.toUtf8(), QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

} // namespace

bool ServiceAccounts::domainMatches(const QString &accountDomain, const QString &loginDomain)
{
    const auto [accountHost, accountPort] = hostAndPort(accountDomain);
    const auto [loginHost, loginPort] = hostAndPort(loginDomain);
    if (accountHost.isEmpty() || accountHost != loginHost)
        return false;
    return accountPort == -1 || accountPort == loginPort;
}

ServiceAccounts::Verdict ServiceAccounts::check(const QString &domain, const QString &user, const QString &password) const
{
    bool domainKnown = false;
    for (const Account &account : accounts) {
        if (!account.active || !domainMatches(account.domain, domain))
            continue;
        domainKnown = true;
        // Every account of the domain is compared, so the time taken does not tell which user exists.
        if (account.user == user && sameSecret(account.password, password))
            return {account, QString()};
    }
    return {std::nullopt, domainKnown ? QStringLiteral("Wrong user or password") : QStringLiteral("Wrong or inactive domain")};
}

std::optional<ServiceAccounts::Account> ServiceAccounts::parse(const QString &text, QString *error)
{
    const qsizetype slash = text.indexOf(u'/');
    const qsizetype colon = slash < 0 ? -1 : text.indexOf(u':', slash + 1);
    if (slash <= 0 || colon < 0 || colon == slash + 1) {
        *error = QStringLiteral("an account is DOMAIN/USER:PASSWORD");
        return std::nullopt;
    }
    return Account{text.left(slash).trimmed(), text.mid(slash + 1, colon - slash - 1), text.mid(colon + 1), true};
}

std::optional<QList<ServiceAccounts::Account>> ServiceAccounts::readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isArray()) {
        *error = QStringLiteral("%1 is not a JSON array of accounts%2")
                     .arg(path, parseError.error == QJsonParseError::NoError ? QString() : QStringLiteral(": ") + parseError.errorString());
        return std::nullopt;
    }
    QList<Account> result;
    const QJsonArray entries = document.array();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        const QJsonValue domain = entry.value(QStringLiteral("domain"));
        const QJsonValue user = entry.value(QStringLiteral("user"));
        const QJsonValue password = entry.value(QStringLiteral("password"));
        const QJsonValue active = entry.value(QStringLiteral("active"));
        if (!domain.isString() || domain.toString().trimmed().isEmpty() || !user.isString() || user.toString().isEmpty() ||
            !password.isString() || !(active.isUndefined() || active.isBool())) {
            *error = QStringLiteral("%1: account %2 needs a text domain, user and password (and active true or false)")
                         .arg(path)
                         .arg(i + 1);
            return std::nullopt;
        }
        result.append(Account{domain.toString().trimmed(), user.toString(), password.toString(), active.toBool(true)});
    }
    return result;
}
