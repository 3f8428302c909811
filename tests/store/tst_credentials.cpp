#include "TempEnvironment.h"
#include "executor/FiscalSimulator.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"
#include "store/EncryptionService.h"
#include "store/StoreError.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs the openssl command line tool on `input` with the given key and IV; nothing on failure.
std::optional<QByteArray> opensslEnc(bool decrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &input)
{
    QStringList arguments{QStringLiteral("enc"), QStringLiteral("-aes-256-cbc")};
    if (decrypt)
        arguments << QStringLiteral("-d");
    arguments << QStringLiteral("-K") << QString::fromLatin1(key.toHex()) << QStringLiteral("-iv")
              << QString::fromLatin1(iv.toHex());
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForStarted())
        return std::nullopt;
    openssl.write(input);
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished() || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;
    return openssl.readAllStandardOutput();
}

const QRegularExpression storedForm(QStringLiteral("^[A-Za-z0-9+/]{22}==:[A-Za-z0-9+/=]+$"));

} // namespace

class TestCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void encryptionIsRandomised();
    void roundTrip_data();
    void roundTrip();
    void keyFileCreatedOwnerOnly();
    void keyFileReused();
    void unusableKeyFile_data();
    void unusableKeyFile();
    void unreadableStoredForms_data();
    void unreadableStoredForms();
    void opensslCommandAgrees();
    void useBeforeInitFails();

    void saveAndLoad();
    void replacedKeyDropsStoredLogin();
    void unreadableLoginIsDeleted_data();
    void unreadableLoginIsDeleted();
    void fiscalTestLoginComesFromEnvironment();

private:
    QByteArray keyBytes() const { return QByteArray::fromBase64(readFile(EncryptionService::keyFilePath())); }

    std::unique_ptr<TempEnvironment> env;
};

void TestCredentials::init()
{
    env = std::make_unique<TempEnvironment>();
}

void TestCredentials::cleanup()
{
    DatabaseService::closeSharedConnection();
    FiscalSimulator::setEnabledForTesting(false);
    env.reset();
}

void TestCredentials::encryptionIsRandomised()
{
    EncryptionService encryption;
    encryption.init();
    const QString first = encryption.encrypt(QStringLiteral("s3cret"));
    const QString second = encryption.encrypt(QStringLiteral("s3cret"));
    QVERIFY(first != second);
    QVERIFY(first.section(':', 0, 0) != second.section(':', 0, 0)); // a new IV each time
    QCOMPARE(encryption.decrypt(first), QStringLiteral("s3cret"));
    QCOMPARE(encryption.decrypt(second), QStringLiteral("s3cret"));
}

void TestCredentials::roundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("cipherChars"); // base64 length of the ciphertext

    QTest::newRow("empty: one block of padding") << QString() << 24;
    QTest::newRow("15 bytes") << QStringLiteral("123456789012345") << 24;
    QTest::newRow("16 bytes: a whole block of padding") << QStringLiteral("1234567890123456") << 44;
    QTest::newRow("outside ASCII") << QStringLiteral("Пароль – ünïcødé € 🔑") << 64;
    QTest::newRow("leading U+FEFF kept") << QStringLiteral("\uFEFFpass") << 24;
    QTest::newRow("colons") << QStringLiteral("a:b:c") << 24;
}

void TestCredentials::roundTrip()
{
    QFETCH(QString, password);
    QFETCH(int, cipherChars);

    EncryptionService encryption;
    encryption.init();
    const QString stored = encryption.encrypt(password);
    QVERIFY2(storedForm.match(stored).hasMatch(), qPrintable(stored));
    QCOMPARE(stored.section(':', 0, 0).size(), 24);
    QCOMPARE(stored.section(':', 1).size(), cipherChars);
    QCOMPARE(encryption.decrypt(stored), password);
}

void TestCredentials::keyFileCreatedOwnerOnly()
{
    const QString path = EncryptionService::keyFilePath();
    QCOMPARE(path, env->supportDir() + QStringLiteral("/.enc_key"));
    QVERIFY(QDir(env->supportDir()).removeRecursively()); // the directory is made when missing

    EncryptionService encryption;
    encryption.init();

    const QByteArray text = readFile(path);
    QCOMPARE(text.size(), 44);
    QVERIFY(!text.endsWith('\n'));
    QCOMPARE(QByteArray::fromBase64(text).size(), 32);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
    QVERIFY(QFileInfo(path).permissions() & QFileDevice::ReadOwner);
}

void TestCredentials::keyFileReused()
{
    EncryptionService first;
    first.init();
    const QString stored = first.encrypt(QStringLiteral("kept"));
    const QByteArray keyText = readFile(EncryptionService::keyFilePath());

    // Surrounding white space (an editor's line end) is ignored.
    QVERIFY(writeFile(EncryptionService::keyFilePath(), "  " + keyText + "\r\n"));
    EncryptionService second;
    second.init();
    QCOMPARE(second.decrypt(stored), QStringLiteral("kept"));

    // A file with nothing in it counts as no key.
    QVERIFY(writeFile(EncryptionService::keyFilePath(), " \n"));
    EncryptionService third;
    third.init();
    QCOMPARE(readFile(EncryptionService::keyFilePath()).size(), 44);
    QVERIFY(readFile(EncryptionService::keyFilePath()) != keyText);
    QVERIFY_THROWS_EXCEPTION(StoreError, third.decrypt(stored));
}

void TestCredentials::unusableKeyFile_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("not base64") << QByteArray("this is not a key!");
    QTest::newRow("16-byte key") << QByteArray(16, 'k').toBase64();
    QTest::newRow("33-byte key") << QByteArray(33, 'k').toBase64();
}

void TestCredentials::unusableKeyFile()
{
    QFETCH(QByteArray, content);

    QVERIFY(writeFile(EncryptionService::keyFilePath(), content));
    EncryptionService encryption;
    QVERIFY_THROWS_EXCEPTION(StoreError, encryption.init());
    QVERIFY(!encryption.isReady());
    QCOMPARE(readFile(EncryptionService::keyFilePath()), content); // not replaced
}

void TestCredentials::unreadableStoredForms_data()
{
    QTest::addColumn<QString>("stored"); // "{ok}" stands for a good stored form of "pw"

    QTest::newRow("no colon") << "c2VjcmV0";
    QTest::newRow("empty") << "";
    QTest::newRow("bad base64 IV") << "!!!!:{ct}";
    QTest::newRow("bad base64 ciphertext") << "{iv}:%%%%";
    QTest::newRow("short IV") << "AAAAAAAA:{ct}";
    QTest::newRow("empty ciphertext") << "{iv}:";
    QTest::newRow("ciphertext not whole blocks") << "{iv}:{ct}AAAA";
    QTest::newRow("wrong padding") << "{iv}:{other}";
}

void TestCredentials::unreadableStoredForms()
{
    QFETCH(QString, stored);

    EncryptionService encryption;
    encryption.init();
    const QString good = encryption.encrypt(QStringLiteral("pw"));
    // The same IV with a ciphertext made under another key: its padding does not check out
    // (a 1 in 256 chance of passing is ruled out by trying keys until it fails).
    QString other;
    for (int attempt = 0; attempt < 10 && other.isEmpty(); ++attempt) {
        QVERIFY(QFile::remove(EncryptionService::keyFilePath()));
        EncryptionService otherKey;
        otherKey.init();
        const QString candidate = good.section(':', 0, 0) + ':' + otherKey.encrypt(QStringLiteral("pw")).section(':', 1);
        try {
            encryption.decrypt(candidate);
        } catch (const StoreError &) {
            other = candidate.section(':', 1);
        }
    }
    QVERIFY(!other.isEmpty());
    stored.replace(QStringLiteral("{iv}"), good.section(':', 0, 0))
        .replace(QStringLiteral("{ct}"), good.section(':', 1))
        .replace(QStringLiteral("{other}"), other);

    QVERIFY_THROWS_EXCEPTION(StoreError, encryption.decrypt(stored));
    QCOMPARE(encryption.decrypt(good + QStringLiteral(":ignored")), QStringLiteral("pw"));
}

void TestCredentials::opensslCommandAgrees()
{
    EncryptionService encryption;
    encryption.init();
    const QByteArray key = keyBytes();
    QCOMPARE(key.size(), 32);

    // Ours, read back by the command line tool.
    const QString password = QStringLiteral("Zürich-Paßwort-42");
    const QString stored = encryption.encrypt(password);
    const QByteArray iv = QByteArray::fromBase64(stored.section(':', 0, 0).toLatin1());
    const QByteArray cipher = QByteArray::fromBase64(stored.section(':', 1).toLatin1());
    const std::optional<QByteArray> plain = opensslEnc(true, key, iv, cipher);
    QVERIFY2(plain.has_value(), "openssl could not decrypt our stored form");
    QCOMPARE(*plain, password.toUtf8());

    // The tool's, read back by ours.
    const QByteArray toolIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const std::optional<QByteArray> toolCipher = opensslEnc(false, key, toolIv, QByteArrayLiteral("from the tool ✓"));
    QVERIFY(toolCipher.has_value());
    QCOMPARE(encryption.decrypt(QString::fromLatin1(toolIv.toBase64() + ':' + toolCipher->toBase64())),
             QStringLiteral("from the tool ✓"));

    // Bytes that are not UTF-8 decrypt fine but are refused as text.
    const std::optional<QByteArray> notUtf8 = opensslEnc(false, key, toolIv, QByteArray("\xff\xfe\xfd", 3));
    QVERIFY(notUtf8.has_value());
    QVERIFY_THROWS_EXCEPTION(StoreError,
                             encryption.decrypt(QString::fromLatin1(toolIv.toBase64() + ':' + notUtf8->toBase64())));
}

void TestCredentials::useBeforeInitFails()
{
    DatabaseService().upsertCredential(QStringLiteral("a.example"), QStringLiteral("no colon"), QStringLiteral("anna"));
    QVERIFY_THROWS_EXCEPTION(StoreError, EncryptionService().encrypt(QStringLiteral("x")));
    CredentialService credentials;
    QVERIFY_THROWS_EXCEPTION(StoreError, credentials.load());
    QVERIFY_THROWS_EXCEPTION(StoreError, credentials.save(QStringLiteral("d"), QStringLiteral("p"), QStringLiteral("u")));
    QVERIFY(DatabaseService().loadCredential().has_value()); // nothing deleted on the way
}

void TestCredentials::saveAndLoad()
{
    CredentialService credentials{DatabaseService(), EncryptionService()};
    credentials.init();
    QVERIFY(!credentials.load().has_value());

    credentials.save(QStringLiteral("first.example"), QStringLiteral("old"), QStringLiteral("anna"));
    credentials.save(QStringLiteral("shop.example"), QStringLiteral("Grüße ✓ 密码"), QStringLiteral("ben"));

    // A fresh service (a restart) reads the same login back.
    CredentialService restarted;
    restarted.init();
    const std::optional<Login> login = restarted.load();
    QVERIFY(login.has_value());
    QCOMPARE(*login, (Login{QStringLiteral("shop.example"), QStringLiteral("ben"), QStringLiteral("Grüße ✓ 密码")}));

    const QString stored = DatabaseService().loadCredential()->value(QStringLiteral("password_enc")).toString();
    QVERIFY2(storedForm.match(stored).hasMatch(), qPrintable(stored));
    QVERIFY(!readFile(DatabaseService::databasePath()).contains(QStringLiteral("Grüße").toUtf8()));

    restarted.clear();
    QVERIFY(!restarted.load().has_value());
    QVERIFY(!DatabaseService().loadCredential().has_value());
}

void TestCredentials::replacedKeyDropsStoredLogin()
{
    {
        CredentialService credentials;
        credentials.init();
        credentials.save(QStringLiteral("shop.example"), QStringLiteral("pw"), QStringLiteral("anna"));
    }
    const QByteArray oldKey = readFile(EncryptionService::keyFilePath());
    QVERIFY(QFile::remove(EncryptionService::keyFilePath()));

    CredentialService credentials;
    credentials.init();
    QCOMPARE(readFile(EncryptionService::keyFilePath()).size(), 44);
    QVERIFY(readFile(EncryptionService::keyFilePath()) != oldKey);
    QVERIFY(!credentials.load().has_value());
    QVERIFY(!DatabaseService().loadCredential().has_value());
}

void TestCredentials::unreadableLoginIsDeleted_data()
{
    QTest::addColumn<QString>("passwordEnc");

    QTest::newRow("no colon") << "c2VjcmV0";
    QTest::newRow("bad base64") << "@@@@:@@@@";
    QTest::newRow("short IV") << "AAAA:AAAAAAAAAAAAAAAAAAAAAA==";
}

void TestCredentials::unreadableLoginIsDeleted()
{
    QFETCH(QString, passwordEnc);

    CredentialService credentials;
    credentials.init();
    DatabaseService().upsertCredential(QStringLiteral("shop.example"), passwordEnc, QStringLiteral("anna"));
    QVERIFY(!credentials.load().has_value());
    QVERIFY(!DatabaseService().loadCredential().has_value());
}

void TestCredentials::fiscalTestLoginComesFromEnvironment()
{
    CredentialService stored;
    stored.init();
    stored.save(QStringLiteral("stored.example"), QStringLiteral("stored-pw"), QStringLiteral("stored"));

    const Login fromEnvironment{QStringLiteral("test.example"), QStringLiteral("tester"), QStringLiteral("test-pw")};
    FiscalSimulator::setEnabledForTesting(true, fromEnvironment);
    CredentialService withEnvironmentLogin(DatabaseService(QString(), FiscalSimulator::testMode()));
    withEnvironmentLogin.init();
    QCOMPARE(withEnvironmentLogin.load(), std::optional<Login>(fromEnvironment));

    // Test mode without an environment login uses the stored one.
    FiscalSimulator::setEnabledForTesting(true);
    CredentialService withoutEnvironmentLogin(DatabaseService(QString(), FiscalSimulator::testMode()));
    withoutEnvironmentLogin.init();
    QCOMPARE(withoutEnvironmentLogin.load().value_or(Login{}).username, QStringLiteral("stored"));
}

QTEST_GUILESS_MAIN(TestCredentials)
#include "tst_credentials.moc"
