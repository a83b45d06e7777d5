#include "CallingProcess.h"

#include <dlfcn.h>

#include <android/binder_ibinder.h>

namespace explorer {
namespace {

thread_local pid_t tCallingPid = 0;

}  // namespace

CallingProcess::CallingProcess(pid_t pid) : mPrevious(tCallingPid) {
    tCallingPid = pid;
}

CallingProcess::~CallingProcess() {
    tCallingPid = mPrevious;
}

}  // namespace explorer

// Takes the place of the binder library's own for this program; outside a CallingProcess it
// answers as that one does.
extern "C" pid_t AIBinder_getCallingPid(void) {
    if (explorer::tCallingPid != 0) {
        return explorer::tCallingPid;
    }
    using Real = pid_t (*)();
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "AIBinder_getCallingPid"));
    return real != nullptr ? real() : 0;
}
