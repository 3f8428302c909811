#include "app/QuitSettling.h"

#include "edi/EdiFolderWatcher.h"
#include "logging/DebugPrint.h"

using namespace Qt::StringLiterals;

namespace QuitSettling {

QCoro::Task<void> settleBeforeQuit(QPointer<HomeController> home, QString request, std::chrono::milliseconds wait)
{
    if (!home || !home->edi())
        co_return;
    const QPointer<EdiFolderWatcher> watcher(home->edi());
    const int waiting = watcher->unsettledSends();
    if (waiting > 0)
        debugPrint(u"[App] %1 received; waiting at most %2 s for the service's answer to %3 EDI file(s) on their way"_s
                       .arg(request)
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(wait).count())
                       .arg(waiting));
    // Called even with nothing waiting: from here on no file is sent.
    const bool settled = co_await watcher->settleBeforeQuit(wait);
    if (!settled && watcher)
        debugPrint(u"[Edi] %1 EDI file(s) still without the service's answer; they are sent again at the next start"_s.arg(
            watcher->unsettledSends()));
}

} // namespace QuitSettling
