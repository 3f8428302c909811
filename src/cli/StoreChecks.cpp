#include "cli/StoreChecks.h"

#include "platform/Paths.h"
#include "platform/Seam.h"
#include "store/DatabaseService.h"
#include "store/EncryptionService.h"
#include "store/StoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

const QString group = u"Store and key"_s;

// The real folders, but the documents folder (where the store lives) is the copy's.
class CopyPaths : public Paths
{
public:
    CopyPaths(Paths &real, QString documents) : real(real), documents(std::move(documents)) {}
    QString applicationSupportDir() const override { return real.applicationSupportDir(); }
    QString documentsDir() const override { return documents; }
    QString tempDir() const override { return real.tempDir(); }

private:
    Paths &real;
    QString documents;
};

// The store's shared connection is opened on the copy while this lives, and closed after.
class ReadingCopy
{
public:
    explicit ReadingCopy(const QString &folder) : real(Seam<Paths>::get()), paths(real, folder)
    {
        DatabaseService::closeSharedConnection();
        Seam<Paths>::override(&paths);
    }
    ~ReadingCopy()
    {
        DatabaseService::closeSharedConnection();
        Seam<Paths>::override(&real);
    }
    ReadingCopy(const ReadingCopy &) = delete;
    ReadingCopy &operator=(const ReadingCopy &) = delete;

private:
    Paths &real;
    CopyPaths paths;
};

bool ownerOnly(const QString &path)
{
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther;
    return !(QFile::permissions(path) & others);
}

QString ownerOnlyHint(const QString &path)
{
    return u"Let only its owner read it: chmod 600 \"%1\""_s.arg(path);
}

} // namespace

QCoro::Task<> StoreChecks::run(DoctorFindings &findings, DoctorReport &report)
{
    const QString store = DatabaseService::databasePath();
    std::optional<QString> passwordEnc;
    if (!QFileInfo::exists(store)) {
        report.fail(group, u"Store"_s, u"%1 does not exist"_s.arg(store),
                    u"Sign in with \"quillmarsh login --domain DOMAIN --user USER\"; that creates it."_s);
    } else if (!ownerOnly(store)) {
        report.fail(group, u"Store"_s, u"%1 can be read by other users (it holds the login)"_s.arg(store),
                    ownerOnlyHint(store));
    } else {
        QTemporaryDir copy;
        bool copied = copy.isValid();
        // SQLite keeps recent changes in a journal beside the file until it folds them in.
        for (const QString &suffix : {QString(), u"-wal"_s, u"-journal"_s}) {
            if (copied && QFileInfo::exists(store + suffix))
                copied = QFile::copy(store + suffix, copy.filePath(QFileInfo(store).fileName() + suffix));
        }
        if (!copied)
            report.fail(group, u"Store"_s, u"%1 cannot be read"_s.arg(store),
                        u"Check that this user owns it and may read it."_s);
        else if (_readCopy(copy.path(), findings, report, &passwordEnc))
            report.pass(group, u"Store"_s,
                        u"%1, owner-only, %2 device(s)%3"_s.arg(store)
                            .arg(findings.devices.size())
                            .arg(findings.domain ? u" of %1"_s.arg(*findings.domain) : QString()));
    }
    if (findings.domain)
        report.pass(group, u"Login"_s, u"%1 at %2"_s.arg(findings.user, *findings.domain));
    else
        report.fail(group, u"Login"_s, u"no stored login"_s,
                    u"Sign in with \"quillmarsh login --domain DOMAIN --user USER\"."_s);
    _checkKey(passwordEnc, report);
    co_return;
}

bool StoreChecks::_readCopy(const QString &copyFolder, DoctorFindings &findings, DoctorReport &report,
                            std::optional<QString> *passwordEnc)
{
    const ReadingCopy reading(copyFolder);
    try {
        const DatabaseService database(QString(), testMode);
        if (const std::optional<QVariantMap> login = database.loadCredential()) {
            const QString domain = login->value(u"domain"_s).toString();
            if (!domain.isEmpty()) {
                findings.domain = domain;
                findings.user = login->value(u"username"_s).toString();
                *passwordEnc = login->value(u"password_enc"_s).toString();
            }
        }
        if (findings.domain)
            findings.devices = DatabaseService(*findings.domain, testMode).loadAllDevices();
        return true;
    } catch (const StoreError &error) {
        report.fail(group, u"Store"_s, u"%1 cannot be read: %2"_s.arg(DatabaseService::databasePath(), error.message()),
                    u"Restore it from a backup, or move it away and sign in again (the devices are then to be "
                    "added again)."_s);
        return false;
    }
}

void StoreChecks::_checkKey(const std::optional<QString> &passwordEnc, DoctorReport &report)
{
    const QString key = EncryptionService::keyFilePath();
    const QFileInfo info(key);
    // The key service makes a new key when the file is missing or empty; the check must not.
    if (!info.exists() || info.size() == 0) {
        report.fail(group, u"Key"_s, u"%1 is missing"_s.arg(key),
                    passwordEnc ? u"The stored password cannot be read without it: sign in again with "
                                  "\"quillmarsh login\"."_s
                                : u"Sign in with \"quillmarsh login\"; that creates it."_s);
        return;
    }
    if (!ownerOnly(key)) {
        report.fail(group, u"Key"_s, u"%1 can be read by other users"_s.arg(key), ownerOnlyHint(key));
        return;
    }
    if (!info.isReadable()) {
        report.fail(group, u"Key"_s, u"%1 cannot be read by this user"_s.arg(key),
                    u"Run the bridge and this check as the user who owns it."_s);
        return;
    }
    try {
        EncryptionService encryption;
        encryption.init();
        if (passwordEnc) {
            QString password = encryption.decrypt(*passwordEnc);
            password.fill(u'\0');
        }
    } catch (const StoreError &error) {
        report.fail(group, u"Key"_s,
                    passwordEnc ? u"%1 does not open the stored password (%2)"_s.arg(key, error.message())
                                : u"%1 is not a key (%2)"_s.arg(key, error.message()),
                    u"The key was replaced or damaged: sign in again with \"quillmarsh login\"."_s);
        return;
    }
    report.pass(group, u"Key"_s,
                u"%1, owner-only%2"_s.arg(key, passwordEnc ? u", opens the stored password"_s : QString()));
}
