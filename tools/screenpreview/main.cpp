// screen-preview SCREEN OUTPUT.png [--light]
//
// Draws one screen or dialog of the bridge in the dark theme (or the light one with --light) and
// writes the picture. Every screen is drawn from canned entries: nothing is scanned, probed or
// sent anywhere but loopback.
//
// "editor-KIND" draws the device editor at the main window's size, filled in with example
// entries, for KIND "serial", "serial-network" (a fiscal printer reached over the network), "pos",
// "parallel", "local", "path", "share" or "edi". The editor reads the device store of the user's
// documents folder and the serial lines of this computer (plus QUILLMARSH_EXTRA_PORTS): run it with
// a throw-away HOME, as scripts/screenshots does.
//
// "line-scan" opens "Scan serial lines" over emulated lines (a Datecs X printer at 115200 baud on
// /dev/ttyUSB0, nothing on /dev/ttyS0 and /dev/ttyUSB1, /dev/ttyACM0 held by a configured device)
// with the prober's real waits, and draws the dialog once the printer was found while the scan
// goes on.
//
// "network-scan" draws "Scan network" after a scan that found two hosts; the hosts are handed to
// the dialog as found, no connection is made.
//
// "home" draws the home screen of an account at a service that is not there (a loopback port
// nobody listens on), with a fiscal printer on the network, a folder that exists, one that does
// not and an EDI folder; the printer is selected. Like the editor it uses the store and support
// folder of the user's home: run it with a throw-away HOME.
//
// "device-info" draws the dialog with a fiscal printer's answer to the diagnostic command.
//
// "edi-errors" draws the error list of an EDI folder with three stored failures.
//
// "tray-update" starts the bridge, runs its manual update check against QUILLMARSH_UPDATE_URL and
// draws what the tray then shows: the icon with its update dot and tooltip on a panel strip, and
// the tray menu below it (a bare X server has no tray to grab).
#include "app/BridgeApp.h"
#include "ui/MyApp.h"
#include "ui/Theme.h"
#include "ui/ThemeWidgets.h"
#include "FiscalEmulators.h"
#include "SerialLineHookup.h"
#include "platform/Seam.h"
#include "links/NetworkScan.h"
#include "screens/AddDevicePage.h"
#include "screens/DeviceCommands.h"
#include "screens/EdiErrorsDialog.h"
#include "screens/HomePage.h"
#include "screens/LineScanDialog.h"
#include "screens/NetworkScanDialog.h"
#include "server/SocketService.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"
#include "store/DeviceFields.h"
#include "update/UpdateService.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void fill(QWidget *page, const QString &field, const QString &text)
{
    if (auto *edit = page->findChild<QLineEdit *>(field))
        edit->setText(text);
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

int save(const QPixmap &picture, const QString &output)
{
    if (!picture.save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}

int drawEditor(const QString &screen, const QString &output)
{
    const QString variant = screen.mid(QStringLiteral("editor-").size());
    const bool network = variant == u"serial-network";
    const QString kind = network ? u"serial"_s : variant;
    static const QStringList kinds{u"serial"_s, u"pos"_s, u"parallel"_s, u"local"_s, u"path"_s, u"share"_s, u"edi"_s};
    if (!kinds.contains(kind))
        return 2;

    AddDevicePage *page = nullptr;
    MyApp app([&page, kind](MyApp *) {
        page = new AddDevicePage(kind, DatabaseService(), nullptr);
        return page;
    });
    app.resize(1280, 800);
    app.show();

    QElapsedTimer waited;
    waited.start();
    while (!page->isReady() && waited.elapsed() < 15'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    if (kind == u"serial" || kind == u"pos") {
        page->_chooseVendor(kind == u"pos" ? u"dsk"_s : u"datecs"_s);
        fill(page, u"modelField"_s, kind == u"pos" ? u"Verifone V200T"_s : u"FP-700MX"_s);
        fill(page, u"printerNameField"_s, kind == u"pos" ? u"Card terminal"_s : u"Front till"_s);
        if (network) {
            page->findChild<QPushButton *>(u"networkModeButton"_s)->click();
            fill(page, u"addressField"_s, u"192.168.1.50"_s);
            fill(page, u"networkPortField"_s, u"9100"_s);
        } else if (!page->shownPorts().isEmpty()) {
            page->_choosePort(page->shownPorts().first());
        }
    } else if (kind == u"edi") {
        fill(page, u"rawNameField"_s, u"EDI orders"_s);
        fill(page, u"rawPathField"_s, u"/srv/edi/orders"_s);
        fill(page, u"archivePathField"_s, u"/srv/edi/orders-bak"_s);
    } else if (kind == u"parallel") {
        fill(page, u"rawNameField"_s, u"Back office"_s);
        fill(page, u"rawPathField"_s, u"\\\\office\\laser"_s);
    } else if (kind == u"local") {
        fill(page, u"rawNameField"_s, u"Label printer"_s);
    } else {
        fill(page, u"rawNameField"_s, kind == u"path" ? u"Invoices"_s : u"Office share"_s);
        fill(page, u"rawPathField"_s, kind == u"path" ? u"/srv/invoices"_s : u"/mnt/office/exports"_s);
    }
    settle();
    return save(app.grab(), output);
}

int drawHome(const QString &output)
{
    // Port 9 (discard) on loopback: the service link is refused at once, every time.
    const Login login{u"127.0.0.1:9"_s, u"shop"_s, u"secret"_s};
    const QString home = QDir::homePath();
    QDir(home).mkpath(u"invoices"_s);
    QDir(home).mkpath(u"edi/orders"_s);
    const DatabaseService store(login.domain);
    if (store.loadAllDevices().isEmpty()) {
        const auto add = [&store](QVariantMap record) {
            record.insert(u"is_active"_s, true);
            store.insertDevice(record);
        };
        add({{u"device_type"_s, u"serial"_s}, {u"printer_name"_s, u"Front till"_s}, {u"vendor"_s, u"datecs"_s},
             {u"model_name"_s, u"FP-700MX"_s}, {u"raw_path"_s, u"tcp:127.0.0.1:9"_s}, {u"baud_rate"_s, 115200}});
        add({{u"device_type"_s, u"path"_s}, {u"raw_name"_s, u"Invoices"_s}, {u"raw_path"_s, home + u"/invoices"_s}});
        add({{u"device_type"_s, u"share"_s}, {u"raw_name"_s, u"Office share"_s}, {u"raw_path"_s, home + u"/gone"_s}});
        add({{u"device_type"_s, u"edi"_s}, {u"raw_name"_s, u"EDI orders"_s}, {u"raw_path"_s, home + u"/edi/orders"_s},
             {u"archive_path"_s, home + u"/edi/bak"_s}});
    }
    auto credentials = std::make_shared<CredentialService>();
    credentials->init();
    HomePage *page = nullptr;
    MyApp app([&page, credentials, login](MyApp *) {
        page = new HomePage(credentials, login);
        return page;
    });
    app.resize(1280, 800);
    app.show();
    QElapsedTimer waited;
    waited.start();
    while ((!page || page->controller()->deviceList.value().size() < 4) && waited.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QString printer = DeviceFields::serialId(page->controller()->deviceList.value().first());
    page->selectDevice(printer);
    // The presence checks and the refused connections have been reported by then.
    while (waited.elapsed() < 2'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    settle();
    return save(app.grab(), output);
}

int drawNetworkScan(const QString &output)
{
    // The dialog is handed two hosts as found; the stream it watches has no host to try.
    QPointer<NetworkScan> stream;
    NetworkScanDialog::Source canned{[] { return QStringList{u"192.168.1."_s}; },
                                     [&stream](const QStringList &, const QList<int> &ports, QObject *parent) {
                                         stream = NetworkScan::scanHosts({}, ports, parent);
                                         return stream.data();
                                     }};
    NetworkScanDialog dialog(9100, canned);
    dialog.show();
    settle();
    QElapsedTimer waited;
    waited.start();
    while (dialog.isScanning() && waited.elapsed() < 5'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The hosts the canned scan "found", announced the way a real stream announces them.
    if (stream) {
        Q_EMIT stream->found(u"tcp:192.168.1.50:9100"_s);
        Q_EMIT stream->found(u"tcp:192.168.1.77:4999"_s);
    }
    while (dialog.isScanning() && waited.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    settle();
    return save(dialog.grab(), output);
}

int drawDeviceInfo(const QString &output)
{
    QDialog *dialog = DeviceCommands::deviceInfoDialog(nullptr, u"Counter 1 · FP-700MX"_s,
                                                       u"FP-700MX, FW 4.01 15Dec26 1030, Serial DT412345, FM 02412345"_s);
    dialog->show();
    settle();
    const int status = save(dialog->grab(), output);
    dialog->close();
    return status;
}

int drawEdiErrors(const QString &output)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString root = u"/srv/edi/orders"_s;
    const auto row = [&](int minutesAgo, const QString &path, int attempt, bool refused, const QString &message) {
        return QVariantMap{{u"at"_s, now.addSecs(-60 * minutesAgo).toString(Qt::ISODate)},
                           {u"file_name"_s, path.section(u'/', -1)},
                           {u"file_path"_s, root + u'/' + path},
                           {u"attempt"_s, attempt},
                           {u"refused"_s, refused ? 1 : 0},
                           {u"message"_s, message}};
    };
    EdiErrorsSource source;
    source.deviceName = u"Supplier invoices"_s;
    source.root = root;
    source.loadRows = [row] {
        return QList<QVariantMap>{row(1, u"order-17.xml"_s, 2, true, u"Unknown partner GLN 4000000000000"_s),
                                  row(3, u"order-17.xml"_s, 1, true, u"Unknown partner GLN 4000000000000"_s),
                                  row(7, u"2026/invoice-0413.xml"_s, 3, false, u"Not connected to the server"_s)};
    };
    source.failingFiles = [] { return 2; };
    source.nextAttempt = [now, root](const QString &path) -> std::optional<EdiNextAttempt> {
        if (path.endsWith(u"order-17.xml"))
            return EdiNextAttempt{now.addSecs(100), false};
        return EdiNextAttempt{now.addSecs(35), false};
    };
    source.retryNow = []() -> QCoro::Task<void> { co_return; };
    auto *dialog = new EdiErrorsDialog(std::move(source));
    dialog->show();
    QElapsedTimer waited;
    waited.start();
    while (!dialog->findChild<QLabel *>(u"ediFailingCount"_s)->isVisible() && waited.elapsed() < 5'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    settle();
    const int status = save(dialog->grab(), output);
    dialog->close();
    return status;
}

int drawTrayUpdate(const QString &output)
{
    BridgeApp bridge;
    if (!bridge.start({}))
        return 1;
    const UpdateCheck found = QCoro::waitFor(UpdateService::instance().check(true));
    if (found != UpdateCheck::available) {
        std::fprintf(stderr, "no update found at QUILLMARSH_UPDATE_URL (%s)\n",
                     qPrintable(UpdateService::instance().manifestUrl()));
        return 1;
    }
    QSystemTrayIcon *tray = bridge.trayIcon();
    QMenu *menu = bridge.trayMenu();
    if (!tray || !menu)
        return 1;
    menu->adjustSize();
    const QPixmap menuPicture = menu->grab();
    const QPixmap icon = tray->icon().pixmap(48, 48);

    constexpr int panel = 64;
    const int width = std::max(menuPicture.width() + 24, 460);
    QImage canvas(width, panel + 12 + menuPicture.height() + 12, QImage::Format_ARGB32);
    canvas.fill(QColor(0xe8, 0xe8, 0xe8));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRect(0, 0, width, panel), QColor(0x2b, 0x2b, 0x2b));
    const QRect iconRect(width - 8 - 48, 8, 48, 48);
    painter.drawPixmap(iconRect, icon);
    // The tooltip, left of the icon.
    QFont font = painter.font();
    font.setPointSizeF(font.pointSizeF() * 1.1);
    painter.setFont(font);
    const QString tip = tray->toolTip();
    const int tipWidth = painter.fontMetrics().horizontalAdvance(tip) + 24;
    const QRect box(iconRect.left() - 12 - tipWidth, 16, tipWidth, 32);
    painter.setPen(QColor(0x90, 0x90, 0x90));
    painter.setBrush(QColor(0xff, 0xff, 0xe1));
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(Qt::black);
    painter.drawText(box, Qt::AlignCenter, tip);
    painter.drawPixmap(width - 12 - menuPicture.width(), panel + 12, menuPicture);
    painter.end();
    if (!canvas.save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}

int drawLineScan(const QString &output)
{
    FakeSerialBackend lines;
    for (const QString &name : {u"/dev/ttyS0"_s, u"/dev/ttyUSB0"_s, u"/dev/ttyUSB1"_s, u"/dev/ttyACM0"_s})
        lines.addLine(name);
    DatecsEmulator printer(true);
    printer.answers.insert(0x5A, {QByteArray("0\tFP-700MX\t4.01\t"), {}});
    hookUpAtSpeed(lines, u"/dev/ttyUSB0"_s, printer, 115200);
    Seam<SerialBackend>::override(&lines);

    applyTheme(themeModeNotifier().value());
    LineScanDialog dialog(lines.enumerate(), {u"/dev/ttyACM0"_s});
    dialog.show();
    QElapsedTimer waited;
    waited.start();
    // The printer is found in the first pass; the picture is taken on the next line after it.
    while (!(dialog.results().size() == 1 && dialog.lastStep() && dialog.lastStep()->port == u"/dev/ttyUSB1"_s) &&
           waited.elapsed() < 15'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const bool saved = dialog.grab().save(output);
    // The scan winds up (and closes its line) before the lines go.
    dialog._stop();
    while (dialog.isScanning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    Seam<SerialBackend>::override(nullptr);
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: screen-preview SCREEN OUTPUT.png [--light]\n"
                             "  SCREEN: editor-serial, editor-serial-network, editor-pos, editor-parallel,\n"
                             "          editor-local, editor-path, editor-share, editor-edi, line-scan,\n"
                             "          network-scan, home, device-info, edi-errors, tray-update\n");
        return 2;
    }
    const QString screen = args.at(0);
    const QString output = args.at(1);
    if (screen == u"tray-update")
        return drawTrayUpdate(output);
    if (args.contains(u"--light"_s) != (themeModeNotifier().value() == ThemeMode::Light))
        toggleTheme();
    applyTheme(themeModeNotifier().value());
    if (screen == u"line-scan")
        return drawLineScan(output);
    if (screen == u"network-scan")
        return drawNetworkScan(output);
    if (screen == u"home")
        return drawHome(output);
    if (screen == u"device-info")
        return drawDeviceInfo(output);
    if (screen == u"edi-errors")
        return drawEdiErrors(output);
    if (screen.startsWith(u"editor-")) {
        const int status = drawEditor(screen, output);
        if (status == 2)
            std::fprintf(stderr, "unknown editor %s\n", qPrintable(screen));
        return status;
    }
    std::fprintf(stderr, "unknown screen %s\n", qPrintable(screen));
    return 2;
}
