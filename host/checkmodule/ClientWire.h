// What the drive and the client's process say to each other: one message per packet on a
// SOCK_SEQPACKET pair, so a message is never split or merged. Both ends are the same program,
// forked, so the structures travel as bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ScriptedClient.h"

namespace checkmodule {
namespace wire {

enum class Command : uint32_t {
    Connect,                  // value: the timeout in ms
    RegisterSession,          //
    UnregisterSession,        // the service id follows the request in its packet
    AnswerNextControlOpen,    // value: an OpenAnswer
    DieInsideNextStreamCall,  // value: 1 for reads, 0 for writes
    Serve,                    // value: the wait in ms
};

struct Request {
    Command command;
    int32_t value;
};

enum class Kind : uint32_t {
    Answer,  // to the last command
    // Unasked, from inside the device's upcall: the client's process kills itself next.
    Dying,
};

struct Reply {
    Kind kind;
    int32_t ret;
    ClientFigures figures;
};

constexpr size_t kMaxPacket = 4096;

// The client's side: answers the drive's commands on `fd` until the drive closes its end, then
// ends the process. Runs in the forked child, in place of everything the drive would have done.
[[noreturn]] void runClient(int fd, const ClientIds& ids);

}  // namespace wire
}  // namespace checkmodule
