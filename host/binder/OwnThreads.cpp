/*
 * Keeps a process-wide list of kernel thread ids behind one mutex: an OwnThreadScope adds the
 * calling thread's id when built and removes it when destroyed, and binderThreadIds hands out what
 * ownThreadIds copies under the lock.
 */
#include "OwnThreads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include <host/binder_host.h>

#include "Immortal.h"
#include "Lock.h"

namespace binder_impl {
namespace {

struct Registry {
    Mutex mutex;
    std::vector<int> tids GUARDED_BY(mutex);
};

}  // namespace

OwnThreadScope::OwnThreadScope(const char* name) : mTid(static_cast<int>(::syscall(SYS_gettid))) {
    pthread_setname_np(pthread_self(), name);
    Registry& r = immortal<Registry>();
    LockGuard lock(r.mutex);
    r.tids.push_back(mTid);
}

OwnThreadScope::~OwnThreadScope() {
    Registry& r = immortal<Registry>();
    LockGuard lock(r.mutex);
    r.tids.erase(std::remove(r.tids.begin(), r.tids.end(), mTid), r.tids.end());
}

std::vector<int> ownThreadIds() {
    Registry& r = immortal<Registry>();
    LockGuard lock(r.mutex);
    // The copy is made while the lock is held, but may be out of date once the caller looks at it.
    return r.tids;
}

}  // namespace binder_impl

namespace binder_host {

std::vector<int> binderThreadIds() {
    return binder_impl::ownThreadIds();
}

}  // namespace binder_host
