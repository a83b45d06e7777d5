// What the drive tells its supervisor, one line per message over a pipe. Each line is one
// write() shorter than PIPE_BUF, so lines from different threads never interleave, and a
// message written just before the drive dies or hangs has already arrived.
#pragma once

#include <chrono>
#include <string>

#include "Checks.h"
#include "Report.h"

namespace checkmodule {

struct Message {
    enum class Kind { Verdict, Begin, End, Step, OwnProcess, Done } kind = Kind::Step;
    Check check = Check::ModuleRecord;
    Status status = Status::Pending;
    // Verdict: the reason; Begin/End: the call ("deinit", "close"); Step: what the drive does.
    std::string text;
    std::chrono::milliseconds limit{0};  // Begin
    int pid = 0;                         // OwnProcess
};

bool parseMessage(const std::string& line, Message* out);

// The drive's end of the pipe.
class Channel {
  public:
    explicit Channel(int fd) : mFd(fd) {}

    void verdict(Check check, Status status, const std::string& reason) const;
    void pass(Check check, const std::string& reason = "") const {
        verdict(check, Status::Pass, reason);
    }
    void fail(Check check, const std::string& reason) const {
        verdict(check, Status::Fail, reason);
    }
    // A call into the module that must return within `limit`; `check` is the one it breaks.
    void begin(const char* call, Check check, std::chrono::milliseconds limit) const;
    void end(const char* call) const;
    // Where the drive is: a crash or hang from now on is reported against `check`.
    void step(Check check, const std::string& what) const;

    // A process the drive started itself (the client's): not the module's when it is left over.
    void ownProcess(int pid) const;
    // The drive ran to its end: the process ending from now on is no fault.
    void done() const;

    // For a process forked from the drive, which must not hold the pipe open.
    int fd() const { return mFd; }

  private:
    void send(std::string line) const;

    int mFd;
};

}  // namespace checkmodule
