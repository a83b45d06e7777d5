// One case of the explorer: clients with their scripts and the device's upcalls, run as tasks
// under a chooser, and everything that must hold checked at the quiet points and at the end.
#pragma once

#include <string>
#include <vector>

#include "Scheduler.h"

namespace explorer {

enum class Step {
    kRegister,        // registerSessionCallback
    kSession,         // postMsg 40004, accepted by the device
    kRefusedSession,  // postMsg 40004, refused by the device
    kUnregister,      // unRegisterSessionCallback
    kDie,             // the client's process is killed
};

struct ClientScript {
    std::vector<Step> steps;
    // Every upcall this client answers is held until the scheduler lets it go on.
    bool holdsAnswers = false;
    // Its process is killed at a moment the scheduler picks, perhaps inside a call; it makes no
    // call once dead.
    bool killedAnyTime = false;
};

struct CaseSpec {
    std::string name;
    std::vector<ClientScript> clients;
    // Control-session opens the device makes meanwhile, on a thread of its own.
    int upcalls = 0;
};

// Runs one schedule of the case; what failed, empty if all held.
std::vector<std::string> RunSchedule(const CaseSpec& spec, Chooser& chooser, int* steps);

}  // namespace explorer
