// The home screen over a real controller: the TLS service emulator, device emulators on loopback
// TCP ports, a real store in a temporary folder.

#include "SocketTestKit.h"
#include "AwaitTask.h"
#include "EmulatorServer.h"
#include "FiscalEmulators.h"
#include "TempEnvironment.h"

#include "ui/MyApp.h"
#include "screens/CredentialsPage.h"
#include "store/DeviceFields.h"
#include "screens/AddDevicePage.h"
#include "screens/DeviceListPane.h"
#include "screens/HomePage.h"
#include "screens/ImageGallery.h"
#include "cli/BridgeStatus.h"
#include "executor/DeviceInfoAnswer.h"
#include "screens/LineScanDialog.h"
#include "account/DeviceSelection.h"
#include "platform/fake/FakeSerialBackend.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QtTest>

using namespace SocketTestKit;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

HomeTimings fastHomeTimings()
{
    HomeTimings t = testHomeTimings();
    t.executor.replyTimeout = 300ms;
    return t;
}

DeviceRecord device(const QString &serial, const QString &type, const QVariantMap &extra = {})
{
    DeviceRecord record{{u"serial_id"_s, serial}, {u"device_type"_s, type}, {u"is_active"_s, true},
                        {u"printer_name"_s, serial}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

QString tcp(quint16 port) { return u"tcp:127.0.0.1:%1"_s.arg(port); }

// The labels and values of the detail pane's information rows, in order.
QList<QPair<QString, QString>> infoRows(const HomePage &page)
{
    QList<QPair<QString, QString>> rows;
    const QList<QLabel *> labels = page.detailPane()->findChildren<QLabel *>(u"infoLabel"_s);
    const QList<QLabel *> values = page.detailPane()->findChildren<QLabel *>(u"infoValue"_s);
    for (int i = 0; i < labels.size() && i < values.size(); ++i)
        rows.append({QTextDocumentFragment::fromHtml(labels.at(i)->text()).toPlainText(), values.at(i)->text()});
    return rows;
}

template <typename T>
T *openDialog(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible())
            if (auto *dialog = qobject_cast<T *>(widget))
                return dialog;
    return nullptr;
}

} // namespace

class TestHomePage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void maskPassword_data();
    void maskPassword();
    void selectionFileName_data();
    void selectionFileName();
    void titleBarActionsInOrder();
    void testPrintTellsTheOutcome();
    void accountHeaderMasksThePassword_data();
    void accountHeaderMasksThePassword();
    void dotsAndLabelsFollowTheLinks();
    void selectionRestoredFirstOrCleared();
    void popupSelectsTheEdiDeviceWithoutRememberingIt();
    void galleryButtonsAndDots();
    void ediDeviceWithoutFilesShowsNoneYet();
    void deviceInfoShowsWhatTheExecutorSaid();
    void deleteSendsOneUnregister();
    void logoutReturnsToTheLoginScreen();
    void scanSerialLinesHandsThePresetToTheEditor_data();
    void scanSerialLinesHandsThePresetToTheEditor();
    void emptyAccountOffersTheAddDeviceMenu();
    void testPrintReachesASlowDeviceOnce();
    void reasonLineOfARedDevice_data();
    void reasonLineOfARedDevice();
    void detailShowsTheTarget_data();
    void detailShowsTheTarget();
    void serviceDownShowsALineAcrossTheTop();
    void keyboardReachesEveryControlInReadingOrder();
    void focusIsVisible();
    void arrowKeysMoveTheSelection();
    void addedDeviceIsSelected();

private:
    HomePage *open(const QString &password = u"s3cret"_s, HomePage::EditorOpener opener = {},
                   HomeTimings timings = fastHomeTimings());
    // Shows the window and makes it the active one, so that the keyboard reaches it.
    bool activate();
    int count(const QString &event, const QString &serial) const;
    QListWidgetItem *row(const QString &serial) const;
    void insert(const DeviceRecord &record) { DatabaseService(service->domain()).insertDevice(record); }

    std::unique_ptr<TempEnvironment> env;
    std::unique_ptr<ServiceEmulator> service;
    std::unique_ptr<FakeConnectivity> connectivity;
    std::unique_ptr<ScopedSeam<Connectivity>> scopedConnectivity;
    std::shared_ptr<CredentialService> credentials;
    std::unique_ptr<MyApp> app;
};

void TestHomePage::initTestCase()
{
    QString error;
    const TestCertificates *certs = certificates(&error);
    QVERIFY2(certs, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certs->caFile.toLocal8Bit());
}

void TestHomePage::init()
{
    env = std::make_unique<TempEnvironment>();
    service = std::make_unique<ServiceEmulator>(certificates()->serverConfiguration());
    QVERIFY2(service->listen(), qPrintable(service->errorString()));
    connectivity = std::make_unique<FakeConnectivity>();
    scopedConnectivity = std::make_unique<ScopedSeam<Connectivity>>(connectivity.get());
    credentials = std::make_shared<CredentialService>();
    credentials->init();
}

void TestHomePage::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(widget))
            widget->deleteLater();
    app.reset();
    QTest::qWait(20);
    credentials.reset();
    service.reset();
    scopedConnectivity.reset();
    connectivity.reset();
    DatabaseService::closeSharedConnection();
    env.reset();
}

HomePage *TestHomePage::open(const QString &password, HomePage::EditorOpener opener, HomeTimings timings)
{
    const Login login{service->domain(), u"shop"_s, password};
    credentials->save(login.domain, login.password, login.username);
    app = std::make_unique<MyApp>([this, login, opener, timings](MyApp *) {
        return new HomePage(credentials, login, timings, opener);
    });
    app->resize(1280, 800);
    app->show();
    return qobject_cast<HomePage *>(app->currentScreen());
}

bool TestHomePage::activate()
{
    app->activateWindow();
    return QTest::qWaitForWindowActive(app.get());
}

int TestHomePage::count(const QString &event, const QString &serial) const
{
    int n = 0;
    for (const ServiceEmulator::Frame &frame : service->framesOf(event))
        n += frame.data().value(u"serial"_s).toString() == serial;
    return n;
}

QListWidgetItem *TestHomePage::row(const QString &serial) const
{
    const auto *page = qobject_cast<HomePage *>(app->currentScreen());
    if (!page)
        return nullptr;
    QListWidget *list = page->deviceListWidget();
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(HomePage::SerialRole).toString() == serial)
            return list->item(i);
    return nullptr;
}

void TestHomePage::maskPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("mask");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("4 characters") << "abcd" << "****";
    QTest::newRow("12 characters") << "pässwörd1234" << "************";
    QTest::newRow("a character beyond 16 bits") << u"a\U0001F600b"_s << "***";
}

void TestHomePage::maskPassword()
{
    QFETCH(QString, password);
    QFETCH(QString, mask);
    QCOMPARE(DeviceListPane::maskPassword(password), mask);
}

void TestHomePage::selectionFileName_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("file");
    QTest::newRow("port and path") << "shop.example.com:8443/fiscal" << "selected_device_shop.example.com_8443_fiscal.txt";
    QTest::newRow("kept as it is") << "a-b_c.d" << "selected_device_a-b_c.d.txt";
    QTest::newRow("spaces and backslash") << "x y\\z" << "selected_device_x_y_z.txt";
}

void TestHomePage::selectionFileName()
{
    QFETCH(QString, domain);
    QFETCH(QString, file);
    QCOMPARE(DeviceSelection::fileName(domain), file);
}

void TestHomePage::titleBarActionsInOrder()
{
    HomePage *page = open();
    QVERIFY(page);
    const auto x = [page](const QString &name) {
        QWidget *widget = page->findChild<QWidget *>(name);
        return widget ? widget->mapTo(page, QPoint(0, 0)).x() : -1;
    };
    QVERIFY(x(u"scanSerialLines"_s) >= 0);
    QVERIFY(x(u"scanSerialLines"_s) < x(u"addDevice"_s));
    QVERIFY(x(u"addDevice"_s) < x(u"themeToggleButton"_s));
    QVERIFY(x(u"themeToggleButton"_s) < x(u"logout"_s));

    auto *add = page->findChild<QToolButton *>(u"addDevice"_s);
    QStringList entries;
    for (QAction *action : add->menu()->actions())
        entries.append(action->text() + u'=' + action->data().toString());
    QCOMPARE(entries, (QStringList{u"Fiscal Printer=serial"_s, u"Pay Terminal=pos"_s, u"Shared Printer=parallel"_s,
                                   u"Local Printer=local"_s, u"Local Path=path"_s, u"Shared Folder=share"_s,
                                   u"EDI Folder=edi"_s}));
}

void TestHomePage::testPrintTellsTheOutcome()
{
    QTcpServer raw;
    QVERIFY(raw.listen(QHostAddress::LocalHost));
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 nobody = closed.serverPort();
    closed.close();
    insert(device(u"RAW"_s, u"serial"_s, {{u"vendor"_s, u"direct"_s}, {u"raw_path"_s, tcp(raw.serverPort())}}));
    insert(device(u"AWAY"_s, u"serial"_s, {{u"vendor"_s, u"direct"_s}, {u"raw_path"_s, tcp(nobody)}}));
    HomePage *page = open();
    QM_TRY(page->controller()->tcpLinks.isConnected(u"RAW"_s) && row(u"AWAY"_s));
    auto *snackBar = app->findChild<QLabel *>(u"snackBar"_s);
    QVERIFY(snackBar);
    // A window narrower than the message is wide: centred in the window, it would cross the list.
    app->resize(900, 700);

    struct Case
    {
        QString serial;
        QString text;
        QColor colour;
    };
    for (const Case &c : {Case{u"RAW"_s, u"RAW: OK"_s, HomePage::green}, Case{u"AWAY"_s, u"AWAY: ERROR — The device's line is not open"_s, HomePage::red}}) {
        page->selectDevice(c.serial);
        QM_TRY(page->detailPane()->findChild<QPushButton *>(u"testPrint"_s));
        page->detailPane()->findChild<QPushButton *>(u"testPrint"_s)->click();
        QM_TRY(snackBar->isVisible() && snackBar->text() == c.text);
        QCOMPARE(snackBar->palette().color(QPalette::ToolTipBase), c.colour);
        // The message belongs to the device's pane: it keeps clear of the list and its divider.
        QListWidget *list = page->deviceListWidget();
        QVERIFY(snackBar->geometry().left() > list->mapTo(app.get(), QPoint(list->width(), 0)).x());
        QVERIFY(app->rect().contains(snackBar->geometry()));
    }
}

void TestHomePage::accountHeaderMasksThePassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("shown");
    QTest::newRow("4") << "abcd" << "shop / ****";
    QTest::newRow("12") << "abcdefghijkl" << "shop / ************";
}

void TestHomePage::accountHeaderMasksThePassword()
{
    QFETCH(QString, password);
    QFETCH(QString, shown);
    HomePage *page = open(password);
    QVERIFY(page);
    QCOMPARE(page->accountLabel()->text(), shown);
    QVERIFY(!page->accountLabel()->text().contains(password));
    QM_TRY(page->controller()->socketConnected.value());
    QM_TRY(page->connectionIcon()->toolTip() == u"Connected"_s);
}

void TestHomePage::dotsAndLabelsFollowTheLinks()
{
    EmulatorServer printer(DeviceKind::datecsX, [] { return std::make_unique<DatecsEmulator>(true); });
    QVERIFY(printer.listen());
    QTcpServer raw;
    QVERIFY(raw.listen(QHostAddress::LocalHost));
    const QString folder = env->root() + u"/out"_s;
    QVERIFY(QDir().mkpath(folder));

    insert(device(u"DATECS"_s, u"serial"_s,
                  {{u"vendor"_s, u"datecs"_s}, {u"datecs_x"_s, true}, {u"raw_path"_s, tcp(printer.port())}}));
    insert(device(u"RAW"_s, u"serial"_s, {{u"vendor"_s, u"direct"_s}, {u"raw_path"_s, tcp(raw.serverPort())}}));
    insert(device(u"OFF"_s, u"path"_s, {{u"raw_path"_s, folder}, {u"is_active"_s, false}}));
    insert(device(u"FOLDER"_s, u"path"_s, {{u"raw_path"_s, folder}}));
    insert(device(u"GONE"_s, u"share"_s, {{u"raw_path"_s, env->root() + u"/gone"_s}}));
    insert(device(u"ODD"_s, u"mystery"_s));
    insert(device(u"ODD-OFF"_s, u"mystery"_s, {{u"is_active"_s, false}}));

    // The printer's module is reachable but the printer says nothing yet.
    bool silent = true;
    connect(&printer, &EmulatorServer::connectionOpened, this, [&] {
        static_cast<DatecsEmulator *>(printer.latest())->mode =
            silent ? DatecsEmulator::Mode::silent : DatecsEmulator::Mode::answer;
    });
    HomePage *page = open();
    QM_TRY(row(u"ODD"_s));
    QM_TRY(page->controller()->tcpLinks.isConnected(u"DATECS"_s));
    QM_TRY(page->controller()->tcpLinks.isConnected(u"RAW"_s));
    QM_TRY(page->controller()->presence.stateOf(u"GONE"_s) == PresenceState::missing);
    QM_TRY(page->controller()->presence.stateOf(u"FOLDER"_s) == PresenceState::present);
    QTest::qWait(300);
    const auto dot = [this](const QString &serial) {
        return row(serial)->data(DeviceRowDelegate::DotColourRole).value<QColor>();
    };
    QCOMPARE(dot(u"DATECS"_s), HomePage::red); // its link is up, but it has not answered
    QM_TRY(dot(u"RAW"_s) == HomePage::green);
    QCOMPARE(dot(u"OFF"_s), HomePage::red);
    QCOMPARE(dot(u"ODD-OFF"_s), HomePage::red); // the same kind is green while active
    QCOMPARE(dot(u"FOLDER"_s), HomePage::green);
    QCOMPARE(dot(u"GONE"_s), HomePage::red);
    QCOMPARE(dot(u"ODD"_s), HomePage::green);

    QCOMPARE(row(u"ODD"_s)->toolTip(), u"mystery"_s);
    QCOMPARE(row(u"FOLDER"_s)->toolTip(), u"Local Path\nTarget found: %1"_s.arg(folder));
    QCOMPARE(row(u"GONE"_s)->toolTip(), u"Shared Folder\nTarget not found: %1/gone"_s.arg(env->root()));
    QCOMPARE(row(u"RAW"_s)->toolTip(), u"Fiscal Printer\nNetwork: 127.0.0.1:%1 (connected)"_s.arg(raw.serverPort()));

    // A network printer the keep-alive does not probe is connected alike in its dot, the detail
    // pane and `quillmarsh status`; one that has not answered is not, though its module is.
    const auto statusOf = [page](const QString &serial) {
        for (const QJsonValue &device : BridgeStatus::collect(page->controller()).value(u"devices"_s).toArray())
            if (device.toObject().value(u"serial_id"_s).toString() == serial)
                return device.toObject();
        return QJsonObject();
    };
    page->selectDevice(u"RAW"_s);
    QVERIFY(infoRows(*page).contains(qMakePair(u"Connected:"_s, u"Yes"_s)));
    QCOMPARE(statusOf(u"RAW"_s).value(u"connected"_s), QJsonValue(true));
    QCOMPARE(statusOf(u"RAW"_s).value(u"dot"_s), QJsonValue(u"green"_s));
    page->selectDevice(u"DATECS"_s);
    QVERIFY(infoRows(*page).contains(qMakePair(u"Connected:"_s, u"No"_s)));
    QCOMPARE(statusOf(u"DATECS"_s).value(u"connected"_s), QJsonValue(false));
    QCOMPARE(statusOf(u"DATECS"_s).value(u"dot"_s), QJsonValue(u"red"_s));
    QCOMPARE(statusOf(u"GONE"_s).value(u"target"_s), QJsonValue(u"missing"_s));

    // The printer starts answering the keep-alive: now it is green.
    silent = false;
    static_cast<DatecsEmulator *>(printer.latest())->mode = DatecsEmulator::Mode::answer;
    QM_TRY(dot(u"DATECS"_s) == HomePage::green);
}

void TestHomePage::selectionRestoredFirstOrCleared()
{
    const QString folder = env->root() + u"/out"_s;
    QVERIFY(QDir().mkpath(folder));
    insert(device(u"ONE"_s, u"path"_s, {{u"raw_path"_s, folder}}));
    insert(device(u"TWO"_s, u"path"_s, {{u"raw_path"_s, folder}}));
    const QString file = QDir(env->supportDir()).filePath(DeviceSelection::fileName(service->domain()));

    // Nothing remembered: the first device.
    HomePage *page = open();
    QM_TRY(page->selectedSid() == u"ONE"_s);
    QM_TRY(page->detailPane()->findChild<QLabel *>(u"deviceTitle"_s));
    QCOMPARE(page->detailPane()->findChild<QLabel *>(u"deviceTitle"_s)->text(), u"ONE"_s);
    QVERIFY(!QFile::exists(file)); // only a click writes the file

    // A click remembers it; the next start restores it.
    page->selectDevice(u"TWO"_s);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("TWO"));
    app.reset();
    page = open();
    QM_TRY(page->selectedSid() == u"TWO"_s && row(u"TWO"_s));
    QM_TRY(row(u"TWO"_s)->data(DeviceRowDelegate::SelectedRole).toBool());
    QVERIFY(!row(u"ONE"_s)->data(DeviceRowDelegate::SelectedRole).toBool());

    // The selected device is deleted: the remembered one is gone, so the first takes its place.
    DeviceRecord two;
    for (const DeviceRecord &record : page->controller()->deviceList.value())
        if (record.value(u"serial_id"_s) == u"TWO"_s)
            two = record;
    awaitTask(page->controller()->deviceActions.deleteDevice(two));
    QM_TRY(page->selectedSid() == u"ONE"_s);

    // No device left: nothing is selected.
    awaitTask(page->controller()->deviceActions.deleteDevice(page->controller()->deviceList.value().first()));
    QM_TRY(page->selectedSid().isEmpty());
    QM_TRY(page->detailPane()->findChild<QLabel *>(u"selectHint"_s));
    QCOMPARE(page->detailPane()->findChild<QLabel *>(u"selectHint"_s)->text(), u"Select a device from the list."_s);
}

void TestHomePage::popupSelectsTheEdiDeviceWithoutRememberingIt()
{
    const QString folder = env->root() + u"/out"_s;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(env->root() + u"/edi"_s));
    insert(device(u"ONE"_s, u"path"_s, {{u"raw_path"_s, folder}}));
    insert(device(u"EDI"_s, u"edi"_s,
                  {{u"raw_name"_s, u"Orders"_s}, {u"raw_path"_s, env->root() + u"/edi"_s},
                   {u"archive_path"_s, env->root() + u"/bak"_s}}));
    const QString file = QDir(env->supportDir()).filePath(DeviceSelection::fileName(service->domain()));
    HomePage *page = open();
    QM_TRY(row(u"EDI"_s));
    page->selectDevice(u"ONE"_s);

    // The popup's refused link: the error list of the EDI folder opens over its device.
    Q_EMIT page->controller()->ediErrorsRequested(u"EDI"_s);
    QCOMPARE(page->selectedSid(), u"EDI"_s);
    QM_TRY(page->detailPane()->findChild<QLabel *>(u"deviceTitle"_s));
    QCOMPARE(page->detailPane()->findChild<QLabel *>(u"deviceTitle"_s)->text(), u"EDI"_s);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("ONE"));
}

void TestHomePage::galleryButtonsAndDots()
{
    ImageGallery gallery;
    gallery.show();
    const QString missing = u"file://%1/nothing-%2.png"_s.arg(env->root());

    gallery.setImages({missing.arg(1)}, u"print"_s);
    QVERIFY(!gallery.previousButton()->isVisible());
    QVERIFY(!gallery.nextButton()->isVisible());
    QVERIFY(!gallery.showsDots());

    gallery.setImages({missing.arg(1), missing.arg(2), missing.arg(3)}, u"print"_s);
    QVERIFY(!gallery.previousButton()->isVisible());
    QVERIFY(gallery.nextButton()->isVisible());
    QVERIFY(gallery.showsDots());
    gallery.nextButton()->click();
    QCOMPARE(gallery.position(), 1);
    QVERIFY(gallery.previousButton()->isVisible());
    QVERIFY(gallery.nextButton()->isVisible());
    gallery.nextButton()->click();
    QCOMPARE(gallery.position(), 2);
    QVERIFY(gallery.previousButton()->isVisible());
    QVERIFY(!gallery.nextButton()->isVisible());
    // A picture that cannot be loaded leaves the placeholder.
    QSignalSpy settled(&gallery, &ImageGallery::settled);
    QVERIFY(settled.wait(5000) || !settled.isEmpty());
    QVERIFY(!gallery.showsPicture());
    // A new list starts again at the first picture.
    gallery.setImages({missing.arg(4), missing.arg(5)}, u"print"_s);
    QCOMPARE(gallery.position(), 0);

    // Where the pictures come from.
    QCOMPARE(ImageGallery::imagesOf(u"[\"a.png\", \"\", \"b.png\"]"_s, u"c.png"_s), (QStringList{u"a.png"_s, u"b.png"_s}));
    QCOMPARE(ImageGallery::imagesOf(u"[1, 2]"_s, u"c.png"_s), QStringList{u"c.png"_s});
    QCOMPARE(ImageGallery::imagesOf(u"not json"_s, QVariant()), QStringList());
}

void TestHomePage::ediDeviceWithoutFilesShowsNoneYet()
{
    const QString folder = env->root() + u"/edi"_s;
    QVERIFY(QDir().mkpath(folder));
    insert(device(u"EDI"_s, u"edi"_s, {{u"raw_path"_s, folder}, {u"archive_path"_s, folder + u"/Bak"_s}}));
    HomePage *page = open();
    QM_TRY(page->selectedSid() == u"EDI"_s && !infoRows(*page).isEmpty());
    QM_TRY(page->controller()->presence.stateOf(u"EDI"_s) == PresenceState::present);
    QM_TRY(infoRows(*page).contains(qMakePair(u"Target:"_s, u"Found"_s)));
    const auto rows = infoRows(*page);
    QVERIFY(rows.contains(qMakePair(u"Last file:"_s, u"none yet"_s)));
    QVERIFY(rows.contains(qMakePair(u"EDI Folder:"_s, folder)));
    QVERIFY(rows.contains(qMakePair(u"Bak Folder:"_s, folder + u"/Bak"_s)));
    for (const auto &entry : rows)
        QVERIFY2(entry.first != u"Sent:"_s, "no Sent: row before the first file");
    // An EDI folder has no device commands.
    QVERIFY(!page->detailPane()->findChild<QPushButton *>(u"testPrint"_s));
}

void TestHomePage::deviceInfoShowsWhatTheExecutorSaid()
{
    EmulatorServer printer(DeviceKind::datecs, [] {
        auto emulator = std::make_unique<DatecsEmulator>(false);
        emulator->mode = DatecsEmulator::Mode::silent;
        return emulator;
    });
    QVERIFY(printer.listen());
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 nobody = closed.serverPort();
    closed.close();
    insert(device(u"SILENT"_s, u"serial"_s, {{u"vendor"_s, u"datecs"_s}, {u"raw_path"_s, tcp(printer.port())}}));
    insert(device(u"AWAY"_s, u"serial"_s, {{u"vendor"_s, u"datecs"_s}, {u"raw_path"_s, tcp(nobody)}}));
    HomePage *page = open();
    QM_TRY(page->controller()->tcpLinks.isConnected(u"SILENT"_s) && row(u"AWAY"_s));

    struct Case
    {
        QString serial;
        QString shown;
    };
    for (const Case &c : {Case{u"SILENT"_s, u"ERROR"_s}, Case{u"AWAY"_s, u"not_connected"_s}}) {
        page->selectDevice(c.serial);
        QM_TRY(page->detailPane()->findChild<QPushButton *>(u"deviceInfo"_s));
        page->detailPane()->findChild<QPushButton *>(u"deviceInfo"_s)->click();
        if (c.serial == u"SILENT") {
            // While the printer is waited for, the progress cannot be dismissed.
            QDialog *progress = openDialog<QDialog>(u"deviceInfoProgress"_s);
            QVERIFY(progress);
            QTest::keyClick(progress, Qt::Key_Escape);
            QVERIFY(progress->isVisible());
        }
        QM_TRY(openDialog<QDialog>(u"deviceInfoResult"_s));
        QDialog *result = openDialog<QDialog>(u"deviceInfoResult"_s);
        QCOMPARE(result->windowTitle(), u"Device Info: %1"_s.arg(c.serial));
        QCOMPARE(result->findChild<QPlainTextEdit *>(u"deviceInfoText"_s)->toPlainText(), c.shown);
        QVERIFY(!openDialog<QDialog>(u"deviceInfoProgress"_s));
        result->findChild<QPushButton *>(u"close"_s)->click();
        QM_TRY(!openDialog<QDialog>(u"deviceInfoResult"_s));
    }

    // What the dialog makes of answers.
    QCOMPARE(DeviceInfoAnswer::text({{u"status"_s, u"OK"_s}, {u"answer"_s, QVariantList{0x46, 0x50}}}), u"FP"_s);
    QCOMPARE(DeviceInfoAnswer::text({{u"status"_s, u"OK"_s}, {u"answer"_s, u"Rl Ax\n"_s}}), u"FP1"_s);
    QCOMPARE(DeviceInfoAnswer::text({{u"status"_s, u"OK"_s}, {u"answer"_s, u"not*base64"_s}}), u"not*base64"_s);
    QCOMPARE(DeviceInfoAnswer::text({{u"status"_s, u"OK"_s}, {u"answer"_s, QVariantList()}, {u"message"_s, u""_s}}),
             u"OK"_s);
}

void TestHomePage::deleteSendsOneUnregister()
{
    const QString folder = env->root() + u"/out"_s;
    QVERIFY(QDir().mkpath(folder));
    insert(device(u"FOLDER"_s, u"path"_s, {{u"raw_path"_s, folder}}));
    HomePage *page = open();
    QM_TRY(count(u"register"_s, u"FOLDER"_s) == 1 && page->selectedSid() == u"FOLDER"_s);
    QM_TRY(page->detailPane()->findChild<QPushButton *>(u"delete"_s));

    page->detailPane()->findChild<QPushButton *>(u"delete"_s)->click();
    QDialog *confirm = openDialog<QDialog>(u"deleteConfirmation"_s);
    QVERIFY(confirm);
    QCOMPARE(confirm->windowTitle(), u"Delete Device"_s);
    bool asks = false;
    for (QLabel *label : confirm->findChildren<QLabel *>())
        asks |= label->text() == u"Remove \"FOLDER\"?"_s;
    QVERIFY(asks);
    confirm->findChild<QPushButton *>(u"confirm"_s)->click();

    QM_TRY(page->controller()->deviceList.value().isEmpty());
    QM_TRY(count(u"unregister"_s, u"FOLDER"_s) == 1);
    QTest::qWait(300);
    QCOMPARE(count(u"unregister"_s, u"FOLDER"_s), 1);
    QVERIFY(DatabaseService(service->domain()).loadAllDevices().isEmpty());
    QCOMPARE(page->deviceListWidget()->count(), 0);
}

void TestHomePage::logoutReturnsToTheLoginScreen()
{
    HomePage *page = open();
    QM_TRY(page->controller()->socketConnected.value());
    QToolButton *logout = page->findChild<QToolButton *>(u"logout"_s);
    QVERIFY(logout);

    // "Cancel" keeps everything as it is.
    logout->click();
    QDialog *confirm = openDialog<QDialog>(u"logoutConfirmation"_s);
    QVERIFY(confirm);
    confirm->findChild<QPushButton *>(u"cancel"_s)->click();
    QVERIFY(qobject_cast<HomePage *>(app->currentScreen()));
    QVERIFY(credentials->load().has_value());

    logout->click();
    confirm = openDialog<QDialog>(u"logoutConfirmation"_s);
    QVERIFY(confirm);
    bool asks = false;
    for (QLabel *label : confirm->findChildren<QLabel *>())
        asks |= label->text() == u"Disconnect and return to the login screen?"_s;
    QVERIFY(asks);
    confirm->findChild<QPushButton *>(u"confirm"_s)->click();
    QM_TRY(qobject_cast<CredentialsPage *>(app->currentScreen()));
    QVERIFY(!credentials->load().has_value());
    QM_TRY(service->openConnections() == 0);
}

void TestHomePage::scanSerialLinesHandsThePresetToTheEditor_data()
{
    QTest::addColumn<std::optional<ProbeResult>>("picked");
    QTest::addColumn<QString>("kind");

    QTest::newRow("a fiscal printer") << std::optional<ProbeResult>(
        ProbeResult{u"/dev/ttyUSB1"_s, 9600, u"datecs"_s, u"DP-150"_s}) << u"serial"_s;
    QTest::newRow("a Printec terminal") << std::optional<ProbeResult>(
        ProbeResult{u"/dev/ttyUSB1"_s, 2400, u"printec"_s, u"Verifone V200T"_s}) << u"pos"_s;
    QTest::newRow("closed without a device") << std::optional<ProbeResult>() << QString();
}

void TestHomePage::scanSerialLinesHandsThePresetToTheEditor()
{
    QFETCH(std::optional<ProbeResult>, picked);
    QFETCH(QString, kind);

    FakeSerialBackend serial;
    for (const QString &line : {u"/dev/ttyUSB0"_s, u"/dev/ttyUSB1"_s, u"/dev/ttyS4"_s})
        serial.addLine(line);
    ScopedSeam<SerialBackend> scopedSerial(&serial);
    insert(device(u"TILL"_s, u"serial"_s, {{u"vendor"_s, u"datecs"_s}, {u"port"_s, u"/dev/ttyUSB0"_s}}));
    insert(device(u"CARD"_s, u"pos"_s, {{u"vendor"_s, u"dsk"_s}, {u"port"_s, u"/dev/ttyS4"_s}, {u"is_active"_s, false}}));
    insert(device(u"FOLDER"_s, u"path"_s, {{u"raw_path"_s, env->root()}}));

    struct Opened
    {
        QString kind;
        bool editing = false;
        std::optional<QVariantMap> preset;
    };
    QList<Opened> opened;
    const HomePage::EditorOpener opener = [&opened](HomePage *, const QString &kind,
                                                    const std::optional<DeviceRecord> &record,
                                                    const std::optional<QVariantMap> &preset, auto) {
        opened.append({kind, record.has_value(), preset});
    };
    QStringList askedLines;
    QSet<QString> askedLeaveOut;
    LineScanDialog::setNextAnswer([&](const QStringList &lines, const QSet<QString> &leaveOut) {
        askedLines = lines;
        askedLeaveOut = leaveOut;
        return picked;
    });

    HomePage *page = open(u"s3cret"_s, opener);
    QVERIFY(page);
    QTRY_COMPARE(page->controller()->deviceList.value().size(), 3);
    page->findChild<QToolButton *>(u"scanSerialLines"_s)->click();

    // Every line is offered; those of configured devices, active or not, are left out.
    QCOMPARE(askedLines, (QStringList{u"/dev/ttyUSB0"_s, u"/dev/ttyUSB1"_s, u"/dev/ttyS4"_s}));
    QCOMPARE(askedLeaveOut, (QSet<QString>{u"/dev/ttyUSB0"_s, u"/dev/ttyS4"_s}));
    if (!picked) {
        QVERIFY(opened.isEmpty());
        return;
    }
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().kind, kind);
    QVERIFY(!opened.first().editing);
    QCOMPARE(opened.first().preset, picked->toDevicePreset());
}

void TestHomePage::emptyAccountOffersTheAddDeviceMenu()
{
    QStringList opened;
    const HomePage::EditorOpener opener = [&opened](HomePage *, const QString &kind, const std::optional<DeviceRecord> &,
                                                    const std::optional<QVariantMap> &, auto) { opened.append(kind); };
    const QString folder = env->root() + u"/out"_s;
    QVERIFY(QDir().mkpath(folder));
    insert(device(u"FOLDER"_s, u"path"_s, {{u"raw_path"_s, folder}}));
    HomePage *page = open(u"s3cret"_s, opener);
    QVERIFY(page);
    QM_TRY(page->selectedSid() == u"FOLDER"_s && page->detailPane()->findChild<QPushButton *>(u"edit"_s));
    QVERIFY(!page->detailPane()->findChild<QPushButton *>(u"emptyAddDevice"_s));

    // The last device goes: nothing to select, and the way on is adding one.
    awaitTask(page->controller()->deviceActions.deleteDevice(page->controller()->deviceList.value().first()));
    QM_TRY(page->detailPane()->findChild<QPushButton *>(u"emptyAddDevice"_s));
    QCOMPARE(page->detailPane()->findChild<QLabel *>(u"selectHint"_s)->text(), u"Select a device from the list."_s);
    QMenu *menu = page->addDeviceButton()->menu();
    QVERIFY(menu);
    QVERIFY(!menu->isVisible());
    page->detailPane()->findChild<QPushButton *>(u"emptyAddDevice"_s)->click();
    QTRY_VERIFY(menu->isVisible());

    // It is the title bar's menu: an entry opens the editor for its kind.
    QAction *edi = nullptr;
    for (QAction *action : menu->actions())
        if (action->data().toString() == u"edi")
            edi = action;
    QVERIFY(edi);
    edi->trigger();
    menu->close();
    QCOMPARE(opened, QStringList{u"edi"_s});
}

QTEST_MAIN(TestHomePage)
void TestHomePage::testPrintReachesASlowDeviceOnce()
{
    // A printer that takes 2 s over every answer; the keep-alive probes it once at the start.
    EmulatorServer printer(DeviceKind::datecs, [] {
        auto emulator = std::make_unique<DatecsEmulator>(false);
        emulator->replyDelayMs = 2000;
        return emulator;
    });
    QVERIFY(printer.listen());
    insert(device(u"TILL"_s, u"serial"_s,
                  {{u"printer_name"_s, u"Till 1"_s}, {u"vendor"_s, u"datecs"_s}, {u"raw_path"_s, tcp(printer.port())}}));
    HomeTimings timings = testHomeTimings();
    timings.executor.replyTimeout = 5s;
    timings.executor.keepAliveTick = 1h;
    HomePage *page = open(u"s3cret"_s, {}, timings);
    QM_TRY(page->controller()->tcpLinks.isConnected(u"TILL"_s) && page->selectedSid() == u"TILL"_s);
    auto *snackBar = app->findChild<QLabel *>(u"snackBar"_s);
    const auto button = [page] { return page->detailPane()->findChild<QPushButton *>(u"testPrint"_s); };
    QM_TRY(button());

    // Three impatient presses: the first is sent, the others find the button disabled, and the
    // pane drawn meanwhile shows the print at work.
    QPushButton *pressed = button();
    for (int i = 0; i < 3; ++i)
        pressed->click();
    QM_TRY(button() != pressed);
    QVERIFY(!button()->isEnabled());
    QCOMPARE(button()->text(), u"Printing on Till 1…"_s);
    button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(snackBar->isVisible() && snackBar->text() == u"Till 1: OK"_s, 15'000);
    QM_TRY(button()->isEnabled());
    QCOMPARE(button()->text(), u"Test print"_s);

    int prints = 0;
    for (const DatecsEmulator::Request &request : static_cast<DatecsEmulator *>(printer.latest())->requests)
        prints += request.cmd == 0x4A;
    QCOMPARE(prints, 1);
}

void TestHomePage::reasonLineOfARedDevice_data()
{
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QString>("reason"); // "%1": the closed port
    QTest::newRow("network link down") << QVariantMap{{u"vendor"_s, u"direct"_s}, {u"raw_path"_s, u"tcp"_s}}
                                       << u"No connection to 127.0.0.1:%1"_s;
    QTest::newRow("serial line not open") << QVariantMap{{u"vendor"_s, u"direct"_s}, {u"port"_s, u"/dev/ttyQM9"_s}}
                                          << u"The line /dev/ttyQM9 is not open"_s;
    QTest::newRow("switched off") << QVariantMap{{u"vendor"_s, u"direct"_s}, {u"raw_path"_s, u"tcp"_s},
                                                 {u"is_active"_s, false}}
                                  << u"Not active: the bridge does not use this device"_s;
}

void TestHomePage::reasonLineOfARedDevice()
{
    QFETCH(QVariantMap, fields);
    QFETCH(QString, reason);
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 nobody = closed.serverPort();
    closed.close();
    if (fields.value(u"raw_path"_s) == u"tcp"_s)
        fields.insert(u"raw_path"_s, tcp(nobody));
    insert(device(u"AWAY"_s, u"serial"_s, fields));
    HomePage *page = open();
    QM_TRY(page->selectedSid() == u"AWAY"_s);
    const auto reasonShown = [page] {
        const auto *line = page->detailPane()->findChild<QLabel *>(u"deviceReason"_s);
        return line ? line->text() : QString();
    };
    QM_TRY(reasonShown() == reason.arg(nobody));

    // A command that failed adds what it was told.
    if (!DeviceFields::flag(fields, u"is_active"_s) && fields.contains(u"is_active"_s))
        return;
    page->detailPane()->findChild<QPushButton *>(u"testPrint"_s)->click();
    QM_TRY(reasonShown() == reason.arg(nobody) + u"\nLast command: The device's line is not open"_s);
    auto *snackBar = app->findChild<QLabel *>(u"snackBar"_s);
    QCOMPARE(snackBar->text(), u"AWAY: ERROR — The device's line is not open"_s);
}

void TestHomePage::detailShowsTheTarget_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QStringList>("rows"); // label=value, in order, of the rows that say where it is
    QTest::newRow("serial line") << u"serial"_s
                                 << QVariantMap{{u"port"_s, u"/dev/ttyUSB0"_s}, {u"baud_rate"_s, 9600}}
                                 << QStringList{u"Port:=/dev/ttyUSB0"_s, u"Speed:=9600 baud"_s};
    QTest::newRow("network") << u"pos"_s << QVariantMap{{u"raw_path"_s, u"tcp:192.0.2.7:9100"_s}, {u"baud_rate"_s, 9600}}
                             << QStringList{u"Address:=192.0.2.7:9100"_s};
    QTest::newRow("shared printer") << u"parallel"_s << QVariantMap{{u"raw_path"_s, u"\\\\office\\laser"_s}}
                                    << QStringList{u"Printer Path:=\\\\office\\laser"_s};
    QTest::newRow("OS printer") << u"local"_s << QVariantMap{{u"raw_path"_s, u"office_q"_s}}
                                << QStringList{u"OS Printer:=office_q"_s};
    QTest::newRow("folder") << u"share"_s << QVariantMap{{u"raw_path"_s, u"/mnt/office"_s}}
                            << QStringList{u"Path:=/mnt/office"_s};
}

void TestHomePage::detailShowsTheTarget()
{
    QFETCH(QString, kind);
    QFETCH(QVariantMap, fields);
    QFETCH(QStringList, rows);
    insert(device(u"DEV"_s, kind, fields));
    HomePage *page = open();
    QM_TRY(page->selectedSid() == u"DEV"_s && page->detailPane()->findChild<QLabel *>(u"deviceTitle"_s));
    QStringList where;
    for (const auto &[label, value] : infoRows(*page)) {
        static const QStringList targetLabels{u"Port:"_s, u"Speed:"_s, u"Address:"_s, u"Printer Path:"_s,
                                              u"OS Printer:"_s, u"Path:"_s};
        if (targetLabels.contains(label))
            where.append(label + u'=' + value);
    }
    QCOMPARE(where, rows);
}

void TestHomePage::serviceDownShowsALineAcrossTheTop()
{
    HomePage *page = open();
    QLabel *banner = page->serviceBannerLabel();
    QM_TRY(page->controller()->socketConnected.value());
    QM_TRY(!banner->isVisible());
    service.reset(); // the service goes away
    QM_TRY(!page->controller()->socketConnected.value());
    QM_TRY(banner->isVisible());
    QCOMPARE(banner->text(), u"Not connected to the service — retrying"_s);
    // Across the top: above the list, as wide as the screen.
    QVERIFY(banner->mapTo(page, QPoint(0, 0)).y() < page->deviceListWidget()->mapTo(page, QPoint(0, 0)).y());
    QCOMPARE(banner->width(), page->width());
}

void TestHomePage::keyboardReachesEveryControlInReadingOrder()
{
    EmulatorServer printer(DeviceKind::datecs, [] { return std::make_unique<DatecsEmulator>(false); });
    QVERIFY(printer.listen());
    insert(device(u"TILL"_s, u"serial"_s, {{u"vendor"_s, u"datecs"_s}, {u"raw_path"_s, tcp(printer.port())}}));
    HomePage *page = open(u"s3cret"_s, [](HomePage *, const QString &, const std::optional<DeviceRecord> &,
                                          const std::optional<QVariantMap> &, std::function<void(const DeviceRecord &)>) {});
    QM_TRY(page->detailPane()->findChild<QPushButton *>(u"testPrint"_s));
    QVERIFY(activate());
    // The pane is drawn again meanwhile (the link comes up): the order holds for every drawing.
    QM_TRY(page->controller()->tcpLinks.isConnected(u"TILL"_s));
    QTest::qWait(200);

    const QStringList expected{u"scanSerialLines"_s, u"addDevice"_s,  u"themeToggleButton"_s, u"logout"_s,
                               u"deviceList"_s,      u"testPrint"_s,  u"deviceInfo"_s,        u"edit"_s,
                               u"delete"_s};
    page->findChild<QToolButton *>(u"scanSerialLines"_s)->setFocus(Qt::TabFocusReason);
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        visited.append(focused->objectName());
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QCOMPARE(visited, expected);
}

void TestHomePage::focusIsVisible()
{
    insert(device(u"TILL"_s, u"serial"_s, {{u"vendor"_s, u"direct"_s}, {u"port"_s, u"/dev/ttyQM9"_s}}));
    HomePage *page = open(u"s3cret"_s, [](HomePage *, const QString &, const std::optional<DeviceRecord> &,
                                          const std::optional<QVariantMap> &, std::function<void(const DeviceRecord &)>) {});
    QM_TRY(page->detailPane()->findChild<QPushButton *>(u"testPrint"_s));
    QVERIFY(activate());
    // A control drawn with the focus must look different from the same control without it.
    for (const QString &name : {u"scanSerialLines"_s, u"addDevice"_s, u"themeToggleButton"_s, u"logout"_s,
                                u"deviceList"_s, u"testPrint"_s, u"edit"_s, u"delete"_s}) {
        QWidget *control = page->findChild<QWidget *>(name);
        QVERIFY2(control, qPrintable(name));
        page->setFocus();
        QM_TRY(!control->hasFocus());
        const QImage without = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        QM_TRY(control->hasFocus());
        const QImage with = control->grab().toImage();
        QVERIFY2(with != without, qPrintable(name));
    }
}

void TestHomePage::arrowKeysMoveTheSelection()
{
    const QString folder = env->root() + u"/out"_s;
    QVERIFY(QDir().mkpath(folder));
    for (const QString &serial : {u"ONE"_s, u"TWO"_s, u"THREE"_s})
        insert(device(serial, u"path"_s, {{u"raw_path"_s, folder}}));
    HomePage *page = open();
    QM_TRY(row(u"THREE"_s) && page->selectedSid() == u"ONE"_s);
    QVERIFY(activate());
    QListWidget *list = page->deviceListWidget();
    list->setFocus(Qt::TabFocusReason);
    const auto title = [page] { return page->detailPane()->findChild<QLabel *>(u"deviceTitle"_s)->text(); };

    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(page->selectedSid(), u"TWO"_s);
    QCOMPARE(title(), u"TWO"_s);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(page->selectedSid(), u"THREE"_s);
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(page->selectedSid(), u"TWO"_s);
    QVERIFY(row(u"TWO"_s)->data(DeviceRowDelegate::SelectedRole).toBool());
    // A redraw of the list (a state change) leaves the keys where the selection is.
    page->controller()->deviceList.set(page->controller()->deviceList.value());
    QTest::qWait(50);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(page->selectedSid(), u"THREE"_s);
}

void TestHomePage::addedDeviceIsSelected()
{
    const QString folder = env->root() + u"/out"_s;
    QVERIFY(QDir().mkpath(folder));
    insert(device(u"ONE"_s, u"path"_s, {{u"raw_path"_s, folder}}));
    HomePage *page = open(u"s3cret"_s, &AddDevicePage::openFromHome);
    QM_TRY(page->selectedSid() == u"ONE"_s);

    page->addDeviceButton()->menu()->actions().at(4)->trigger(); // "Local Path"
    AddDevicePage *editor = nullptr;
    QM_TRY((editor = qobject_cast<AddDevicePage *>(app->currentScreen())) && editor->isReady());
    editor->findChild<QLineEdit *>(u"rawNameField"_s)->setText(u"Invoices"_s);
    editor->findChild<QLineEdit *>(u"rawPathField"_s)->setText(folder);
    editor->findChild<QPushButton *>(u"saveButton"_s)->click();
    QM_TRY(app->currentScreen() == page);
    QM_TRY(page->detailPane()->findChild<QLabel *>(u"deviceTitle"_s)
           && page->detailPane()->findChild<QLabel *>(u"deviceTitle"_s)->text() == u"Invoices"_s);
    QVERIFY(page->selectedSid() != u"ONE"_s);
}

#include "tst_homepage.moc"
