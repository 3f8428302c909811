// The EDI error list over the home screen of a real controller: the TLS service emulator refuses
// files that the real watcher finds in a temporary folder; the store is a real SQLite file. The
// watcher's clock is moved by hand, so back-offs of minutes pass at once.

#include "SocketTestKit.h"
#include "TempEnvironment.h"

#include "edi/EdiFolderWatcher.h"
#include "screens/EdiErrorsDialog.h"
#include "screens/HomePage.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"
#include "ui/MyApp.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace SocketTestKit;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::optional<EdiNextAttempt>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

EdiErrorsDialog *openErrorList()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<EdiErrorsDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

QStringList textsOf(const QWidget *parent, const QString &name)
{
    QStringList texts;
    for (const QLabel *label : parent->findChildren<QLabel *>(name))
        if (label->isVisibleTo(parent->window()))
            texts.append(label->text());
    return texts;
}

void put(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class TestEdiErrors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void when_data();
    void when();
    void where_data();
    void where();
    void next_data();
    void next();
    void refusedThreeTimesThenSentAgain();
    void exhaustedFileInASubFolderOfANamelessDevice();
    void loadFailureShowsInPlaceOfTheList();

private:
    HomePage *open(const DeviceRecord &device);
    int refusals() const { return int(service->framesOf(u"edi"_s).size()); }

    std::unique_ptr<TempEnvironment> env;
    std::unique_ptr<ServiceEmulator> service;
    std::unique_ptr<FakeConnectivity> connectivity;
    std::unique_ptr<ScopedSeam<Connectivity>> scopedConnectivity;
    FakeLauncher launcher; // the progress popup is not part of this
    std::unique_ptr<ScopedSeam<Launcher>> scopedLauncher;
    std::shared_ptr<CredentialService> credentials;
    std::unique_ptr<MyApp> app;
    QDateTime clock;
    bool refuse = true;
};

void TestEdiErrors::initTestCase()
{
    QString error;
    const TestCertificates *certs = certificates(&error);
    QVERIFY2(certs, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certs->caFile.toLocal8Bit());
}

void TestEdiErrors::init()
{
    env = std::make_unique<TempEnvironment>();
    service = std::make_unique<ServiceEmulator>(certificates()->serverConfiguration());
    QVERIFY2(service->listen(), qPrintable(service->errorString()));
    refuse = true;
    service->onRequest = [this](const ServiceEmulator::Frame &request) {
        if (request.event() == u"edi" && refuse)
            return ServiceEmulator::refuse(u"Unknown partner"_s);
        return ServiceEmulator::accept();
    };
    connectivity = std::make_unique<FakeConnectivity>();
    scopedConnectivity = std::make_unique<ScopedSeam<Connectivity>>(connectivity.get());
    // A popup that cannot start costs the batch nothing.
    launcher.succeeds = false;
    scopedLauncher = std::make_unique<ScopedSeam<Launcher>>(&launcher);
    credentials = std::make_shared<CredentialService>();
    credentials->init();
    clock = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9));
}

void TestEdiErrors::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(widget))
            delete widget;
    app.reset();
    QTest::qWait(20);
    credentials.reset();
    service.reset();
    scopedLauncher.reset();
    scopedConnectivity.reset();
    connectivity.reset();
    DatabaseService::closeSharedConnection();
    env.reset();
}

HomePage *TestEdiErrors::open(const DeviceRecord &device)
{
    DatabaseService(service->domain()).insertDevice(device);
    const Login login{service->domain(), u"shop"_s, u"s3cret"_s};
    credentials->save(login.domain, login.password, login.username);
    app = std::make_unique<MyApp>([this, login](MyApp *) {
        auto *page = new HomePage(credentials, login, testHomeTimings());
        page->controller()->edi()->setClock([this] { return clock; });
        return page;
    });
    app->resize(1280, 800);
    app->show();
    auto *page = qobject_cast<HomePage *>(app->currentScreen());
    if (page)
        page->selectDevice(device.value(u"serial_id"_s).toString());
    return page;
}

void TestEdiErrors::when_data()
{
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("shown");
    QTest::newRow("stored form") << u"2025-03-01T14:05:09.120"_s << u"01.03 14:05:09"_s;
    QTest::newRow("without milliseconds") << u"2025-12-24T07:00:01"_s << u"24.12 07:00:01"_s;
    QTest::newRow("not a time") << u"yesterday"_s << u"yesterday"_s;
}

void TestEdiErrors::when()
{
    QFETCH(QString, at);
    QFETCH(QString, shown);
    QCOMPARE(EdiErrorsDialog::_when(at), shown);
}

void TestEdiErrors::where_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("in the folder") << u"/shop/edi"_s << u"/shop/edi/a.xml"_s << u"a.xml"_s << u"a.xml"_s;
    QTest::newRow("in a sub-folder") << u"/shop/edi"_s << u"/shop/edi/2025/03/a.xml"_s << u"a.xml"_s
                                     << u"2025/03/a.xml"_s;
    QTest::newRow("a neighbour with the same prefix") << u"/shop/edi"_s << u"/shop/edi-old/a.xml"_s << u"a.xml"_s
                                                      << u"a.xml"_s;
    QTest::newRow("no folder known") << QString() << u"/shop/edi/2025/a.xml"_s << u"a.xml"_s << u"a.xml"_s;
    QTest::newRow("no name") << u"/other"_s << u"/shop/edi/a.xml"_s << QString() << u"/shop/edi/a.xml"_s;
}

void TestEdiErrors::where()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(EdiErrorsDialog::_where({{u"file_path"_s, path}, {u"file_name"_s, name}}, root), shown);
}

void TestEdiErrors::next_data()
{
    QTest::addColumn<std::optional<EdiNextAttempt>>("attempt");
    QTest::addColumn<std::optional<QString>>("line");
    const QDateTime now(QDate(2025, 3, 1), QTime(14, 5, 10));
    const auto at = [now](int seconds) { return std::optional(EdiNextAttempt{now.addMSecs(seconds * 1000 + 400), false}); };
    QTest::newRow("not failing") << std::optional<EdiNextAttempt>() << std::optional<QString>();
    QTest::newRow("exhausted") << std::optional(EdiNextAttempt{std::nullopt, true})
                               << std::optional(u"no more automatic tries — edit it or Send again now"_s);
    QTest::newRow("neither") << std::optional(EdiNextAttempt{}) << std::optional<QString>();
    QTest::newRow("due") << std::optional(EdiNextAttempt{now, false}) << std::optional(u"next try 14:05:10 (now)"_s);
    QTest::newRow("overdue") << std::optional(EdiNextAttempt{now.addSecs(-30), false})
                             << std::optional(u"next try 14:04:40 (now)"_s);
    QTest::newRow("in 3:59") << at(239) << std::optional(u"next try 14:09:09 (in 3:59)"_s);
    QTest::newRow("in seconds") << at(7) << std::optional(u"next try 14:05:17 (in 0:07)"_s);
    QTest::newRow("59:59") << at(3599) << std::optional(u"next try 15:05:09 (in 59:59)"_s);
    QTest::newRow("an hour and more") << at(3600 * 17 + 65) << std::optional(u"next try 07:06:15 (in 17:01:05)"_s);
}

void TestEdiErrors::next()
{
    QFETCH(std::optional<EdiNextAttempt>, attempt);
    QFETCH(std::optional<QString>, line);
    QCOMPARE(EdiErrorsDialog::_next(attempt, QDateTime(QDate(2025, 3, 1), QTime(14, 5, 10))), line);
}

void TestEdiErrors::refusedThreeTimesThenSentAgain()
{
    const QString folder = env->root() + u"/edi"_s;
    const QString bak = env->root() + u"/bak"_s;
    QVERIFY(QDir().mkpath(folder));
    HomePage *page = open({{u"serial_id"_s, u"E1"_s},
                           {u"device_type"_s, u"edi"_s},
                           {u"is_active"_s, true},
                           {u"raw_name"_s, u"Shop EDI"_s},
                           {u"raw_path"_s, folder},
                           {u"archive_path"_s, bak}});
    QVERIFY(page);
    QM_TRY(page->controller()->socketConnected.value());
    QVERIFY(!page->detailPane()->findChild<QPushButton *>(u"ediErrors"_s));

    // Each refusal is stored before the clock moves on to the end of its back-off.
    const auto stored = [page](const QString &serial) {
        return page->controller()->ediErrorCounts.value().value(serial);
    };
    put(folder + u"/order.xml"_s, "<order/>");
    QM_TRY(stored(u"E1"_s) == 1);
    clock = clock.addSecs(61);
    QM_TRY(stored(u"E1"_s) == 2);
    clock = clock.addSecs(121);
    QM_TRY(stored(u"E1"_s) == 3);
    const QDateTime third = clock;
    QCOMPARE(refusals(), 3);

    QPushButton *button = nullptr;
    QM_TRY((button = page->detailPane()->findChild<QPushButton *>(u"ediErrors"_s)) && button->text() == u"Errors (3)"_s);
    QCOMPARE(button->property("failing").toBool(), true);
    button->click();
    EdiErrorsDialog *dialog = nullptr;
    QM_TRY((dialog = openErrorList()));
    dialog->now = [&third] { return third.addSecs(1); };
    QCOMPARE(dialog->windowTitle(), u"EDI errors — Shop EDI"_s);
    QM_TRY(textsOf(dialog, u"ediAttempt"_s).size() == 3);
    dialog->_tick();

    // Newest first; only the newest says when it goes next: 4 minutes after the third refusal.
    QCOMPARE(textsOf(dialog, u"ediAttempt"_s), (QStringList{u"3/12"_s, u"2/12"_s, u"1/12"_s}));
    QCOMPARE(textsOf(dialog, u"ediKind"_s), (QStringList{u"refused"_s, u"refused"_s, u"refused"_s}));
    QCOMPARE(textsOf(dialog, u"ediWhere"_s), (QStringList{u"order.xml"_s, u"order.xml"_s, u"order.xml"_s}));
    QCOMPARE(textsOf(dialog, u"ediWhen"_s).first(), u"01.03 14:08:11"_s);
    QCOMPARE(textsOf(dialog, u"ediNext"_s), QStringList{u"next try 14:12:11 (in 3:59)"_s});
    QCOMPARE(textsOf(dialog, u"ediFailingCount"_s), QStringList{u"1 file still in the folder"_s});

    const QList<QToolButton *> copies = dialog->findChildren<QToolButton *>(u"ediCopy"_s);
    QCOMPARE(copies.size(), 3);
    QCOMPARE(copies.first()->toolTip(), u"Copy"_s);
    copies.last()->click();
    QCOMPARE(QApplication::clipboard()->text(), u"order.xml — 01.03 14:05:09\nUnknown partner"_s);

    // Sent again at once, without waiting for the back-off: accepted and archived.
    refuse = false;
    auto *sendAgain = dialog->findChild<QPushButton *>(u"ediSendAgain"_s);
    QVERIFY(sendAgain->isEnabled());
    sendAgain->click();
    QM_TRY(refusals() == 4);
    QM_TRY(QFile::exists(bak + u"/order.xml"_s));
    QVERIFY(!QFile::exists(folder + u"/order.xml"_s));
    QM_TRY(textsOf(dialog, u"ediErrorsMessage"_s) == QStringList{u"No errors."_s});
    QM_TRY(!sendAgain->isEnabled());
    QVERIFY(textsOf(dialog, u"ediFailingCount"_s).isEmpty());

    dialog->findChild<QPushButton *>(u"ediClose"_s)->click();
    QM_TRY(!openErrorList());
    QM_TRY(!page->detailPane()->findChild<QPushButton *>(u"ediErrors"_s));
}

void TestEdiErrors::exhaustedFileInASubFolderOfANamelessDevice()
{
    const QString folder = env->root() + u"/edi"_s;
    const QString bak = env->root() + u"/bak"_s;
    QVERIFY(QDir().mkpath(folder));
    HomePage *page = open({{u"serial_id"_s, u"E2"_s},
                           {u"device_type"_s, u"edi"_s},
                           {u"is_active"_s, true},
                           {u"raw_path"_s, u"  "_s + folder + u"/ "_s},
                           {u"archive_path"_s, bak}});
    QVERIFY(page);
    const auto stored = [page] { return page->controller()->ediErrorCounts.value().value(u"E2"_s); };
    put(folder + u"/2025/03/invoice.xml"_s, "<invoice/>");
    QM_TRY(stored() == 1);
    for (int refusal = 1; refusal < EdiFolderWatcher::maxRefusals; ++refusal) {
        clock = clock.addMSecs(EdiFolderWatcher::refusalDelay(refusal).count() + 1000);
        QM_TRY(stored() == refusal + 1);
    }
    QCOMPARE(refusals(), 12);
    // With no more tries left the file stays failing; the button says so in red.
    auto *button = page->detailPane()->findChild<QPushButton *>(u"ediErrors"_s);
    QM_TRY((button = page->detailPane()->findChild<QPushButton *>(u"ediErrors"_s))
           && button->text() == u"Errors (12)"_s);
    QVERIFY(button->property("failing").toBool());
    button->click();
    EdiErrorsDialog *dialog = nullptr;
    QM_TRY((dialog = openErrorList()));
    QCOMPARE(dialog->windowTitle(), u"EDI errors — EDI Folder"_s);
    QM_TRY(textsOf(dialog, u"ediAttempt"_s).size() == 12);
    QCOMPARE(textsOf(dialog, u"ediAttempt"_s).first(), u"12/12"_s);
    QCOMPARE(textsOf(dialog, u"ediWhere"_s).first(), u"2025/03/invoice.xml"_s);
    QCOMPARE(textsOf(dialog, u"ediNext"_s),
             QStringList{u"no more automatic tries — edit it or Send again now"_s});

    refuse = false;
    dialog->findChild<QPushButton *>(u"ediSendAgain"_s)->click();
    QM_TRY(refusals() == 13);
    QM_TRY(QFile::exists(bak + u"/2025/03/invoice.xml"_s));
}

void TestEdiErrors::loadFailureShowsInPlaceOfTheList()
{
    bool failing = true;
    EdiErrorsSource source;
    source.deviceName = u"Shop EDI"_s;
    source.loadRows = [&failing]() -> QList<QVariantMap> {
        if (failing)
            throw std::runtime_error("database is locked");
        return {};
    };
    source.failingFiles = [] { return 0; };
    auto *dialog = new EdiErrorsDialog(source);
    dialog->show();
    QTRY_COMPARE(textsOf(dialog, u"ediErrorsMessage"_s), QStringList{u"database is locked"_s});
    failing = false;
    dialog->_reload();
    QCOMPARE(textsOf(dialog, u"ediErrorsMessage"_s), QStringList{u"No errors."_s});
    QVERIFY(!dialog->findChild<QPushButton *>(u"ediSendAgain"_s)->isEnabled());
    delete dialog;
}

QTEST_MAIN(TestEdiErrors)
#include "tst_edierrors.moc"
