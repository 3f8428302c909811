#include "app/LogViewerMode.h"

#include "logging/LogSink.h"
#include "logging/LogViewerLock.h"
#include "logging/LogViewerWindow.h"

#include <QApplication>
#include <QStyleFactory>

int runLogViewer(int &argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmarsh App"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(LogViewerWindow::darkPalette());

    const QString raiseMarker = LogSink::raiseMarker();
    LogViewerLock lock(LogViewerLock::defaultPath(), raiseMarker);
    if (lock._anotherViewerIsRunning())
        return 0;

    LogViewerWindow window(LogSink::logFile(), raiseMarker);
    window.onCloseRequested = [&lock] {
        lock._releaseViewerLock();
        QCoreApplication::exit(0);
    };
    // Ended some other way (the session logs out): the lock goes too.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&lock] { lock._releaseViewerLock(); });
    window.prepare();
    window.show();
    window.raise();
    window.activateWindow();
    app.exec();
    return 0;
}
