// The explorer calls the service's methods on its own threads, as a binder thread would run
// them for a client's call. Binder then reports the calling client's process; so does
// AIBinder_getCallingPid here, for the scope of a CallingProcess.
#pragma once

#include <sys/types.h>

namespace explorer {

class CallingProcess {
  public:
    explicit CallingProcess(pid_t pid);
    ~CallingProcess();
    CallingProcess(const CallingProcess&) = delete;
    CallingProcess& operator=(const CallingProcess&) = delete;

  private:
    pid_t mPrevious;
};

}  // namespace explorer
