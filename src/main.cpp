#include "app/BridgeApp.h"
#include "app/EdiProgressMode.h"
#include "app/HeadlessBridge.h"
#include "app/LogViewerMode.h"
#include "app/RunMode.h"
#include "cli/CliCommands.h"
#include "cli/CommandLine.h"
#include "platform/Console.h"
#include "platform/EventDispatcherChoice.h"
#include "platform/HeapPadding.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    keepHeapPadding();
    chooseEventDispatcher();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    const CommandLine line = CommandLine::parse(arguments);
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(qPrintable(CommandLine::helpText()), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(qPrintable(CommandLine::versionText(QStringLiteral("quillmarsh")) + QLatin1Char('\n')), stdout);
        return 0;
    case CommandLine::Action::Command: {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quillmarsh App"));
        return CliCommands::run(line.command, line.commandArguments);
    }
    case CommandLine::Action::Mistyped:
        std::fputs(qPrintable(CommandLine::mistypedError(line.command, line.suggestion) + QLatin1Char('\n')), stderr);
        return 2;
    case CommandLine::Action::Run:
        break;
    }

    switch (chooseRunMode(arguments)) {
    case RunMode::LogViewer:
        return runLogViewer(argc, argv);
    case RunMode::EdiProgress:
        return runEdiProgressWindow(argc, argv);
    case RunMode::Bridge:
        break;
    }

    for (const QString &argument : line.ignored)
        std::fputs(qPrintable(CommandLine::ignoredWarning(argument) + QLatin1Char('\n')), stderr);

    if (line.headless) {
        // No display, no widget: the core services on a plain event loop.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quillmarsh App"));
        HeadlessBridge bridge;
        if (!bridge.start(arguments))
            return 0;
        return app.exec();
    }

    if (const std::optional<QString> missing = Console::missingDisplay()) {
        std::fprintf(stderr,
                     "quillmarsh: %s, so the window and the tray cannot start.\n"
                     "Run \"quillmarsh --headless\" for the bridge without a window (sign in with "
                     "\"quillmarsh login\"),\nor start it inside a desktop session.\n",
                     qPrintable(*missing));
        return 1;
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
