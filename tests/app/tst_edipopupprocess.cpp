// The EDI progress popup as a real process of the built executable ("quillmarsh --edi-progress",
// offscreen), next to a bridge's home screen in this process: the TLS service emulator refuses
// files that the real watcher finds, the bridge starts the popup, the popup follows the state
// file and ends, and its open request brings the hidden main window up with the error list.

#include "SocketTestKit.h"

#include "app/MainWindow.h"
#include "edi/EdiProgressPopup.h"
#include "platform/DetachedLauncher.h"
#include "platform/Paths.h"
#include "platform/ProcessProbe.h"
#include "screens/EdiErrorsDialog.h"
#include "screens/HomePage.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"
#include "ui/MyApp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace SocketTestKit;
using namespace Qt::StringLiterals;

namespace {

// The support directory where the popup process finds it too ($XDG_DATA_HOME/quillmarsh).
class SharedPaths : public Paths
{
public:
    explicit SharedPaths(const QString &root) : root(root) {}
    QString applicationSupportDir() const override { return root + u"/quillmarsh"_s; }
    QString documentsDir() const override { return root + u"/documents"_s; }
    QString tempDir() const override { return root + u"/tmp"_s; }

private:
    QString root;
};

bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

qint64 lockOwner() { return EdiProgressPopup::pidIn(EdiProgressPopup::lockFile()); }

void put(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

DeviceRecord ediDevice(const QString &serial, const QString &name, const QString &folder)
{
    return {{u"serial_id"_s, serial}, {u"device_type"_s, u"edi"_s}, {u"is_active"_s, true},
            {u"raw_name"_s, name},    {u"raw_path"_s, folder}};
}

EdiErrorsDialog *openErrorList()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<EdiErrorsDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

class TestEdiPopupProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void popupFollowsTheBatchAndEnds();
    void openRequestBringsTheWindowAndTheList();
    void onePopupAtATimeAndStaleLocksAreTakenOver();

private:
    static QString executable() { return qEnvironmentVariable("QUILLMARSH_BINARY_DIR") + u"/quillmarsh"_s; }
    HomePage *openHome(const QList<DeviceRecord> &devices);
    QProcess *startPopup();

    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<SharedPaths> paths;
    std::unique_ptr<ScopedSeam<Paths>> scopedPaths;
    std::unique_ptr<DetachedLauncher> launcher;
    std::unique_ptr<ScopedSeam<Launcher>> scopedLauncher;
    std::unique_ptr<ProcessProbe> probe;
    std::unique_ptr<ScopedSeam<ProcessProbe>> scopedProbe;
    std::unique_ptr<ServiceEmulator> service;
    FakeConnectivity connectivity;
    std::unique_ptr<ScopedSeam<Connectivity>> scopedConnectivity;
    std::shared_ptr<CredentialService> credentials;
    std::unique_ptr<MainWindow> window;
    QList<QProcess *> children;
    QSet<QString> refused; // file names the service refuses
};

void TestEdiPopupProcess::initTestCase()
{
    QVERIFY2(QFile::exists(executable()), qPrintable(executable()));
    QString error;
    const TestCertificates *certs = certificates(&error);
    QVERIFY2(certs, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certs->caFile.toLocal8Bit());
}

void TestEdiPopupProcess::init()
{
    data = std::make_unique<QTemporaryDir>();
    // The popup processes inherit this, and the offscreen platform.
    qputenv("XDG_DATA_HOME", data->path().toUtf8());
    paths = std::make_unique<SharedPaths>(data->path());
    scopedPaths = std::make_unique<ScopedSeam<Paths>>(paths.get());
    QDir().mkpath(paths->applicationSupportDir());
    QDir().mkpath(paths->documentsDir());
    launcher = std::make_unique<DetachedLauncher>(executable());
    scopedLauncher = std::make_unique<ScopedSeam<Launcher>>(launcher.get());
    // The popups are processes of the built bridge, which this test plays.
    probe = ProcessProbe::createNative(executable());
    scopedProbe = std::make_unique<ScopedSeam<ProcessProbe>>(probe.get());
    scopedConnectivity = std::make_unique<ScopedSeam<Connectivity>>(&connectivity);
    service = std::make_unique<ServiceEmulator>(certificates()->serverConfiguration());
    QVERIFY2(service->listen(), qPrintable(service->errorString()));
    refused.clear();
    service->onRequest = [this](const ServiceEmulator::Frame &request) {
        if (request.event() == u"edi" && refused.contains(request.data().value(u"file_name"_s).toString()))
            return ServiceEmulator::refuse(u"Unknown partner"_s);
        return ServiceEmulator::accept();
    };
    credentials = std::make_shared<CredentialService>();
    credentials->init();
}

void TestEdiPopupProcess::cleanup()
{
    // A popup this test did not see end is ended here, by the id in its lock.
    const qint64 popup = lockOwner();
    if (popup > 0 && popup != QCoreApplication::applicationPid())
        ::kill(pid_t(popup), SIGKILL);
    for (QProcess *child : children) {
        child->kill();
        child->waitForFinished();
        delete child;
    }
    children.clear();
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(widget))
            delete widget;
    window.reset();
    QTest::qWait(20);
    credentials.reset();
    service.reset();
    scopedConnectivity.reset();
    scopedLauncher.reset();
    launcher.reset();
    scopedProbe.reset();
    probe.reset();
    DatabaseService::closeSharedConnection();
    scopedPaths.reset();
    paths.reset();
    qunsetenv("XDG_DATA_HOME");
    data.reset();
}

HomePage *TestEdiPopupProcess::openHome(const QList<DeviceRecord> &devices)
{
    for (const DeviceRecord &device : devices)
        DatabaseService(service->domain()).insertDevice(device);
    const Login login{service->domain(), u"shop"_s, u"s3cret"_s};
    credentials->save(login.domain, login.password, login.username);
    // The bridge's window as it starts: prepared and hidden.
    window = std::make_unique<MainWindow>();
    window->prepare();
    auto *root = new MyApp([this, login](MyApp *) { return new HomePage(credentials, login, testHomeTimings()); });
    window->setCentralWidget(root);
    return qobject_cast<HomePage *>(root->currentScreen());
}

QProcess *TestEdiPopupProcess::startPopup()
{
    auto *popup = new QProcess;
    children.append(popup);
    popup->setProcessChannelMode(QProcess::ForwardedChannels);
    popup->start(executable(), {u"--edi-progress"_s});
    return popup;
}

void TestEdiPopupProcess::popupFollowsTheBatchAndEnds()
{
    const QString folder = data->path() + u"/edi"_s;
    QVERIFY(QDir().mkpath(folder));
    HomePage *page = openHome({ediDevice(u"E1"_s, u"Invoices"_s, folder)});
    QVERIFY(page);
    QM_TRY(page->controller()->socketConnected.value());
    refused.insert(u"b.xml"_s);
    put(folder + u"/a.xml"_s, "<a/>");
    put(folder + u"/b.xml"_s, "<b/>");

    // The bridge started a popup of its own executable, which holds the lock while it shows.
    QTRY_VERIFY_WITH_TIMEOUT(alive(lockOwner()), 20000);
    const qint64 popup = lockOwner();
    QElapsedTimer sinceLock;
    sinceLock.start();
    QVERIFY(popup != QCoreApplication::applicationPid());
    QVERIFY(!window->isVisible());

    QM_TRY([] {
        const std::optional<EdiProgressState> state = EdiProgressPopup::readState();
        return state && state->progress.finished;
    }());
    QElapsedTimer sinceFinished;
    sinceFinished.start();
    const EdiProgressState last = *EdiProgressPopup::readState();
    QCOMPARE(last.progress.total, 2);
    QCOMPARE(last.progress.ok, 1);
    QCOMPARE(last.progress.failed, 1);

    // It read the finished batch and went about 6 s later (without it, only after 15 s), taking
    // its lock with it.
    QTRY_VERIFY_WITH_TIMEOUT(!alive(popup), 20000);
    QVERIFY2(sinceFinished.elapsed() >= 5000, qPrintable(QString::number(sinceFinished.elapsed())));
    QVERIFY2(sinceLock.elapsed() < 13000, qPrintable(QString::number(sinceLock.elapsed())));
    QVERIFY(!QFile::exists(EdiProgressPopup::lockFile()));
    QVERIFY(!QFile::exists(EdiProgressPopup::openRequestFile()));
}

void TestEdiPopupProcess::openRequestBringsTheWindowAndTheList()
{
    const QString first = data->path() + u"/edi-1"_s;
    const QString second = data->path() + u"/edi-2"_s;
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));
    HomePage *page = openHome({ediDevice(u"E1"_s, u"Invoices"_s, first), ediDevice(u"E2"_s, u"Orders"_s, second)});
    QVERIFY(page);
    QM_TRY(page->controller()->socketConnected.value());
    page->selectDevice(u"E1"_s);
    refused = {u"early.xml"_s, u"late.xml"_s};

    // Orders failed last: the list opens for them.
    put(first + u"/early.xml"_s, "<a/>");
    QM_TRY(page->controller()->ediErrorCounts.value().value(u"E1"_s) == 1);
    put(second + u"/late.xml"_s, "<b/>");
    QM_TRY(page->controller()->ediErrorCounts.value().value(u"E2"_s) == 1);
    QTRY_VERIFY_WITH_TIMEOUT(alive(lockOwner()), 20000);
    QVERIFY(!window->isVisible());
    QVERIFY(!openErrorList());

    // What the popup's refused link writes.
    QVERIFY(!EdiProgressPopup::writeAtomically(EdiProgressPopup::openRequestFile(), QByteArray::number(lockOwner())));
    EdiErrorsDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = openErrorList()), 5000);
    QVERIFY(window->isVisible());
    QCOMPARE(page->selectedSid(), u"E2"_s);
    QCOMPARE(dialog->windowTitle(), u"EDI errors — Orders"_s);
    QVERIFY(!QFile::exists(EdiProgressPopup::openRequestFile()));
}

void TestEdiPopupProcess::onePopupAtATimeAndStaleLocksAreTakenOver()
{
    // A batch that is still running, as the bridge last wrote it.
    QVERIFY(!EdiProgressPopup::writeAtomically(
        EdiProgressPopup::stateFile(),
        EdiProgressPopup::encode(EdiBatchProgress{3, 1, 0, false, false, u"a.xml"_s, true, {}}, 1,
                                 QDateTime::currentMSecsSinceEpoch())
            .toJson()));
    QProcess *first = startPopup();
    QVERIFY(first->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), first->processId(), 20000);

    QProcess *second = startPopup();
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(lockOwner(), first->processId());

    // Killed, the first leaves its lock behind; the next popup is not kept out by it.
    const qint64 gone = first->processId();
    first->kill();
    QVERIFY(first->waitForFinished());
    QCOMPARE(lockOwner(), gone);
    QProcess *third = startPopup();
    QVERIFY(third->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), third->processId(), 20000);
    QCOMPARE(third->state(), QProcess::Running);
}

QTEST_MAIN(TestEdiPopupProcess)
#include "tst_edipopupprocess.moc"
