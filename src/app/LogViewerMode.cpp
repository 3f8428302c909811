#include "app/LogViewerMode.h"

#include "logging/LogSink.h"
#include "logging/LogViewerLock.h"
#include "logging/LogViewerWindow.h"
#include "platform/Console.h"
#include "platform/StopRequests.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>

int runLogViewer(int &argc, char **argv)
{
    // Without a display Qt would abort; the viewer says why and ends as the bridge does then.
    if (const std::optional<QString> missing = Console::missingDisplay()) {
        std::fprintf(stderr, "quillmarsh: %s, so the log viewer cannot open.\n", qPrintable(*missing));
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmarsh App"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(LogViewerWindow::darkPalette());
    // Before the lock is taken, so that a stop requested any time after is an orderly one: it
    // ends the event loop once that runs, and the lock is let go on the way out.
    StopRequests::install(&app, [](const QString &) { QCoreApplication::exit(0); });

    const QString raiseMarker = LogSink::raiseMarker();
    LogViewerLock lock(LogViewerLock::defaultPath(), raiseMarker);
    if (lock._anotherViewerIsRunning())
        return 0;

    LogViewerWindow window(LogSink::logFile(), raiseMarker);
    window.onCloseRequested = [&lock] {
        lock._releaseViewerLock();
        QCoreApplication::exit(0);
    };
    // Ended some other way (the session logs out, kill, Ctrl+C): the lock goes too.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&lock] { lock._releaseViewerLock(); });
    window.prepare();
    window.show();
    window.raise();
    window.activateWindow();
    app.exec();
    return 0;
}
