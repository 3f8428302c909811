#include "app/BridgeApp.h"
#include "app/LogViewerMode.h"
#include "app/RunMode.h"
#include "platform/EventDispatcherChoice.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    chooseEventDispatcher();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    switch (chooseRunMode(arguments)) {
    case RunMode::LogViewer:
        return runLogViewer(argc, argv);
    case RunMode::EdiProgress:
        // This process comes with its window; until then it ends at once.
        return 0;
    case RunMode::Bridge:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmarsh App"));
    QApplication::setQuitOnLastWindowClosed(false);

    BridgeApp bridge;
    if (!bridge.start(arguments))
        return 0;
    app.exec();
    return 0;
}
