#pragma once

#include "account/HomeController.h"

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>

// The step a bridge takes when the system asks it to end (SIGTERM, SIGINT), before it closes its
// log and ends: the EDI files the service is answering right now get their answers applied (an
// accepted file is moved to its Bak folder or remembered as delivered), so that a restart does not
// send them again. No further file is sent meanwhile. The wait is short and bounded: the service
// normally answers within a second, and the system's own stop time-out must not be reached.
namespace QuitSettling {

inline constexpr std::chrono::milliseconds limit{3000};

// Returns at once when nothing is on its way (no account, or no EDI file being answered);
// otherwise logs what it waits for and returns once the answers are applied or `wait` has passed.
// `request` names what ends the bridge ("SIGTERM") in the log line. The account's services stay
// as they are: the caller ends the process.
QCoro::Task<void> settleBeforeQuit(QPointer<HomeController> home, QString request,
                                   std::chrono::milliseconds wait = limit);

} // namespace QuitSettling
