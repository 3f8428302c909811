#include "app/EdiProgressMode.h"

#include "edi/EdiProgressPopup.h"
#include "platform/Paths.h"
#include "platform/Seam.h"
#include "screens/EdiProgressWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QStyleFactory>
#include <QTimer>

int runEdiProgressWindow(int &argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmarsh App"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (EdiProgressPopup::popupRunning())
        return 0;

    EdiProgressWindow window;
    window.onQuit = [] { QCoreApplication::exit(0); };
    const std::optional<EdiProgressState> state = EdiProgressPopup::readState();
    window.move(EdiProgressWindow::_position(state ? state->anchor : std::nullopt));
    window.begin(state);
    // Shown after the first frame is laid out, without taking the focus from what the user does.
    QTimer::singleShot(0, &window, [&window] {
        window.show();
        window.raise();
        QDir().mkpath(Seam<Paths>::get().applicationSupportDir());
        EdiProgressPopup::writeAtomically(EdiProgressPopup::lockFile(),
                                          QByteArray::number(QCoreApplication::applicationPid()));
    });
    app.exec();
    return 0;
}
