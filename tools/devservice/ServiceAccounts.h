#pragma once

#include <QList>
#include <QString>

#include <optional>

// The logins the local service accepts. An account is a domain, a user name and a password;
// an inactive one is refused like an unknown domain.
//
// Domains compare without regard to case. An account domain without a port ("localhost")
// accepts a login to that host on any port ("localhost:8443"), since the bridge's domain setting
// is the address it connects to; one with a port accepts only that port.
class ServiceAccounts
{
public:
    struct Account
    {
        QString domain;
        QString user;
        QString password;
        bool active = true;
    };

    // The account a login names, or the service's refusal: "Wrong or inactive domain" when no
    // active account has the domain, else "Wrong user or password".
    struct Verdict
    {
        std::optional<Account> account;
        QString error;
    };

    void add(const Account &account) { accounts.append(account); }
    bool isEmpty() const { return accounts.isEmpty(); }
    const QList<Account> &all() const { return accounts; }

    Verdict check(const QString &domain, const QString &user, const QString &password) const;

    // "DOMAIN/USER:PASSWORD" (the password is everything after the first ":" behind the "/").
    static std::optional<Account> parse(const QString &text, QString *error);
    // A JSON file holding an array of {"domain", "user", "password", "active" (optional, true)}.
    // Nothing when it cannot be read or an entry lacks a member.
    static std::optional<QList<Account>> readFile(const QString &path, QString *error);

    static bool domainMatches(const QString &accountDomain, const QString &loginDomain);

private:
    QList<Account> accounts;
};
