#include "app/EdiProgressMode.h"

#include "edi/EdiProgressPopup.h"
#include "platform/Console.h"
#include "platform/OwnerLock.h"
#include "screens/EdiProgressWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>

int runEdiProgressWindow(int &argc, char **argv)
{
    // Without a display Qt would abort; the popup says why and ends as the bridge does then.
    if (const std::optional<QString> missing = Console::missingDisplay()) {
        std::fprintf(stderr, "quillmarsh: %s, so the EDI progress popup cannot open.\n", qPrintable(*missing));
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmarsh App"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Taken before anything shows, so that two popups started at once cannot both show; the
    // bridge sees the popup from here on.
    OwnerLock lock(EdiProgressPopup::lockFile(), QByteArray::number(QCoreApplication::applicationPid()));
    if (!lock.take())
        return 0;

    EdiProgressWindow window;
    window.onQuit = [&lock] {
        lock.release();
        QCoreApplication::exit(0);
    };
    const std::optional<EdiProgressState> state = EdiProgressPopup::readState();
    window.move(EdiProgressWindow::_position(state ? state->anchor : std::nullopt));
    window.begin(state);
    // Shown after the first frame is laid out, without taking the focus from what the user does.
    QTimer::singleShot(0, &window, [&window] {
        window.show();
        window.raise();
    });
    app.exec();
    return 0;
}
