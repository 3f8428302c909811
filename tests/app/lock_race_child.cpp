// One contender for one of the bridge's lock files, for the race test: says "ready" once it is up,
// takes the lock when a line arrives on its standard input (the test sends it to two contenders
// at once), says "won" or "lost", and holds what it won until its standard input closes.
//
//   lock_race_child instance|viewer|popup
// The files are found as the bridge finds them ($XDG_DATA_HOME/quillmarsh).
#include "app/InstanceLock.h"
#include "edi/EdiProgressPopup.h"
#include "logging/LogSink.h"
#include "logging/LogViewerLock.h"
#include "platform/OwnerLock.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {
void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QByteArray kind = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    say("ready");
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 2;

    bool won = false;
    std::unique_ptr<LogViewerLock> viewer;
    std::unique_ptr<OwnerLock> popup;
    if (kind == "instance") {
        won = InstanceLock::_acquireLock(false);
    } else if (kind == "viewer") {
        viewer = std::make_unique<LogViewerLock>(LogViewerLock::defaultPath(), LogSink::raiseMarker());
        won = !viewer->_anotherViewerIsRunning();
    } else if (kind == "popup") {
        // As the popup process takes it before its window shows.
        popup = std::make_unique<OwnerLock>(EdiProgressPopup::lockFile(),
                                            QByteArray::number(QCoreApplication::applicationPid()));
        won = popup->take();
    } else {
        return 2;
    }
    say(won ? "won" : "lost");
    if (won)
        while (std::fgets(line, sizeof line, stdin)) {
        }
    return 0;
}
