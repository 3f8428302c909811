#include "ConsoleCapture.h"
#include "TestCertificates.h"
#include "common/TlsTrust.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// The trust every outgoing TLS connection uses. That a server signed by the extra CA is
// accepted and one signed by another CA refused is shown by the server link tests.
class TestTlsTrust : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { qunsetenv("QUILLMARSH_CA_FILE"); }
    void extraCertificatesAddedToSystemStore();
    void unusableFilesAddNothing_data();
    void unusableFilesAddNothing();
};

void TestTlsTrust::extraCertificatesAddedToSystemStore()
{
    QTemporaryDir first, second, bundle;
    const auto a = TestCertificates::create(first.path());
    const auto b = TestCertificates::create(second.path());
    QVERIFY(a && b);
    QFile file(bundle.filePath(u"extra.pem"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(a->caCertificate.toPem() + b->caCertificate.toPem());
    file.close();
    qputenv("QUILLMARSH_CA_FILE", file.fileName().toLocal8Bit());

    QCOMPARE(TlsTrust::extraCaCertificates(), (QList<QSslCertificate>{a->caCertificate, b->caCertificate}));
    const QSslConfiguration config = TlsTrust::configuration();
    QCOMPARE(config.peerVerifyMode(), QSslSocket::VerifyPeer);
    const QList<QSslCertificate> trusted = config.caCertificates();
    QVERIFY(trusted.contains(a->caCertificate));
    QVERIFY(trusted.contains(b->caCertificate));
    for (const QSslCertificate &system : QSslConfiguration::systemCaCertificates())
        QVERIFY(trusted.contains(system));
}

void TestTlsTrust::unusableFilesAddNothing_data()
{
    QTest::addColumn<QByteArray>("content"); // written to the file; null: no file at all
    QTest::addColumn<QString>("logged");     // empty: nothing logged
    QTest::newRow("variable unset") << QByteArray() << QString();
    QTest::newRow("missing file") << QByteArray() << u"cannot be read"_s;
    QTest::newRow("no certificate in it") << QByteArray("just text\n") << u"holds no PEM certificate"_s;
}

void TestTlsTrust::unusableFilesAddNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"ca.pem"_s);
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    if (!logged.isEmpty())
        qputenv("QUILLMARSH_CA_FILE", path.toLocal8Bit());

    ConsoleCapture console;
    const QSslConfiguration config = TlsTrust::configuration();
    QCOMPARE(config.peerVerifyMode(), QSslSocket::VerifyPeer);
    QCOMPARE(config.caCertificates(), QSslConfiguration::defaultConfiguration().caCertificates());
    if (logged.isEmpty()) {
        QVERIFY(console.lines.isEmpty());
    } else {
        QCOMPARE(console.lines.size(), 1);
        QVERIFY(console.lines.first().startsWith(u"[App] QUILLMARSH_CA_FILE "_s + path));
        QVERIFY(console.lines.first().contains(logged));
    }
}

QTEST_GUILESS_MAIN(TestTlsTrust)
#include "tst_tlstrust.moc"
