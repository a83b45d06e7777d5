// What the module checker and the client in scripted mode say to each other: one line per
// command on the client's stdin, one line per answer on its stdout.
//   connect <ms>                                   register and watch the service
//   register                                       key code 40004 with the client's ids
//   unregister <service id>                        key code 40005
//   answer-next-control-open accept|refuse|failed-result
//   die-inside-next-stream-call read|write         in a data session opened from now on
//   serve <ms>                                     post the results owed, then wait
// Each is answered "answer <ret> <figures>"; from inside the upcall it dies in, the client
// says "dying <figures>" instead and is killed with SIGKILL.
#pragma once

#include <cstdint>
#include <string>

namespace audioremote {
namespace script {

struct Figures {
    uint32_t controlOpens = 0;
    uint32_t dataOpens = 0;
    uint32_t refusedOpens = 0;
    uint32_t parameterSets = 0;
    uint32_t closes = 0;
    uint32_t writes = 0;
    uint32_t reads = 0;
    uint32_t unknownRequests = 0;
    // Posts of result notifications, and those the service did not answer with ret 0.
    uint32_t resultsPosted = 0;
    uint32_t resultsRefused = 0;
    bool dead = false;
    // The client's process was killed while a device thread was inside an upcall to it.
    bool diedInsideUpcall = false;
};

// How the client answers the next request to open a control session.
enum class OpenAnswer {
    Accept,        // ret 0 and a session id, then the result OptRet 0
    Refuse,        // ret -1, no session
    FailedResult,  // ret 0 and a session id, then the result OptRet -1
};

std::string formatFigures(const Figures& figures);
// Reads the figures from `text` starting at `*pos`.
bool parseFigures(const std::string& text, size_t* pos, Figures* out);

const char* openAnswerName(OpenAnswer answer);
bool parseOpenAnswer(const std::string& name, OpenAnswer* out);

}  // namespace script
}  // namespace audioremote
