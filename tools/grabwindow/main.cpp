// grab-window WINDOW-ID OUTPUT.png
// Saves what an X11 window shows (the id as xdotool prints it) as a PNG. Runs on the X display
// in DISPLAY; the window must be mapped.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 3) {
        err << "usage: grab-window WINDOW-ID OUTPUT.png\n";
        return 2;
    }
    bool ok = false;
    const WId window = args[1].toULongLong(&ok, 0);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!ok || !screen) {
        err << "grab-window: no window id or no screen\n";
        return 2;
    }
    const QPixmap picture = screen->grabWindow(window);
    if (picture.isNull() || !picture.save(args[2], "PNG")) {
        err << "grab-window: could not grab window " << args[1] << " into " << args[2] << "\n";
        return 1;
    }
    return 0;
}
