// The process's binder thread pool. Calls run on their caller's thread and deaths on the
// host's delivery thread, so the pool only has to keep joined threads parked until it stops.
#include <condition_variable>
#include <mutex>

#include <android/binder_process.h>
#include <host/binder_host.h>

#include "Immortal.h"

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable stopped;
    bool started = false;
    // Stays set: a stop that comes before a join must still end it.
    bool stopRequested = false;
};

Pool& pool() {
    return binder_impl::immortal<Pool>();
}

}  // namespace

extern "C" {

void ABinderProcess_startThreadPool(void) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.started = true;
}

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t /*numThreads*/) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Like the platform, the size is fixed once the pool runs; the host needs no more threads.
    return !p.started;
}

bool ABinderProcess_isThreadPoolStarted(void) {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.started;
}

void ABinderProcess_joinThreadPool(void) {
    Pool& p = pool();
    std::unique_lock<std::mutex> lock(p.mutex);
    p.stopped.wait(lock, [&] { return p.stopRequested; });
}

}  // extern "C"

namespace binder_host {

void stopThreadPool() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.stopRequested = true;
    p.stopped.notify_all();
}

}  // namespace binder_host
