// screen-preview SCREEN OUTPUT.png [--light]
// screen-preview tray-update OUTPUT.png
//
// Draws the device editor as the bridge shows it, filled in with example entries, at the main
// window's size and writes the picture. SCREEN is "editor-serial" (a fiscal printer) or
// "editor-edi" (an EDI folder). The editor reads the device store of the user's documents folder
// and the serial lines of this computer (plus QUILLMARSH_EXTRA_PORTS): run it with a throw-away
// HOME, as scripts/screenshots does.
//
// "line-scan" opens "Scan serial lines" over emulated lines (a Datecs X printer at 115200 baud on
// /dev/ttyUSB0, nothing on /dev/ttyS0 and /dev/ttyUSB1, /dev/ttyACM0 held by a configured device)
// with the prober's real waits, and draws the dialog once the printer was found while the scan
// goes on.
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
#include "screens/AddDevicePage.h"
#include "screens/LineScanDialog.h"
#include "server/SocketService.h"
#include "store/DatabaseService.h"
#include "update/UpdateService.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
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
    if (args.size() >= 2 && args.at(0) == u"tray-update")
        return drawTrayUpdate(args.at(1));
    if (args.size() >= 2 && args.at(0) == u"line-scan")
        return drawLineScan(args.at(1));
    if (args.size() < 2 || !(args.at(0) == u"editor-serial" || args.at(0) == u"editor-edi")) {
        std::fprintf(stderr, "usage: screen-preview editor-serial|editor-edi OUTPUT.png [--light]\n"
                             "       screen-preview tray-update OUTPUT.png\n"
                             "       screen-preview line-scan OUTPUT.png\n");
        return 2;
    }
    const bool serial = args.at(0) == u"editor-serial";
    if (args.contains(u"--light"_s) != (themeModeNotifier().value() == ThemeMode::Light))
        toggleTheme();

    AddDevicePage *page = nullptr;
    MyApp app([&page, serial](MyApp *) {
        page = new AddDevicePage(serial ? u"serial"_s : u"edi"_s, DatabaseService(), nullptr);
        return page;
    });
    app.resize(1280, 800);
    app.show();

    QElapsedTimer waited;
    waited.start();
    while (!page->isReady() && waited.elapsed() < 15'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    if (serial) {
        page->_chooseVendor(u"datecs"_s);
        fill(page, u"modelField"_s, u"FP-700MX"_s);
        fill(page, u"printerNameField"_s, u"Front till"_s);
        if (!page->shownPorts().isEmpty())
            page->_choosePort(page->shownPorts().first());
    } else {
        fill(page, u"rawNameField"_s, u"EDI orders"_s);
        fill(page, u"rawPathField"_s, u"/srv/edi/orders"_s);
        fill(page, u"archivePathField"_s, u"/srv/edi/orders-bak"_s);
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    if (!app.grab().save(args.at(1))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args.at(1)));
        return 1;
    }
    return 0;
}
