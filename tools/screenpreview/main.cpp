// screen-preview SCREEN OUTPUT.png [--light]
//
// Draws the device editor as the bridge shows it, filled in with example entries, at the main
// window's size and writes the picture. SCREEN is "editor-serial" (a fiscal printer) or
// "editor-edi" (an EDI folder). The editor reads the device store of the user's documents folder
// and the serial lines of this computer (plus QUILLMARSH_EXTRA_PORTS): run it with a throw-away
// HOME, as scripts/screenshots does.
#include "ui/MyApp.h"
#include "ui/Theme.h"
#include "screens/AddDevicePage.h"
#include "server/SocketService.h"
#include "store/DatabaseService.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void fill(QWidget *page, const QString &field, const QString &text)
{
    if (auto *edit = page->findChild<QLineEdit *>(field))
        edit->setText(text);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    if (args.size() < 2 || !(args.at(0) == u"editor-serial" || args.at(0) == u"editor-edi")) {
        std::fprintf(stderr, "usage: screen-preview editor-serial|editor-edi OUTPUT.png [--light]\n");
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
