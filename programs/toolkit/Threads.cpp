/*
 * Runs a callable on a new pthread by passing a heap copy through the void* argument, which the
 * new thread frees.
 */
#include "toolkit/Threads.h"

#include <atomic>
#include <memory>
#include <utility>

namespace toolkit {
namespace {

std::atomic<int> gInjectedFailure{0};

void* runBody(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

}  // namespace

int startThread(const char* name, std::function<void()> body, pthread_t* thread) {
    const int injected = gInjectedFailure.load();
    // Returns before the allocation, so an injected failure leaves nothing to free.
    if (injected != 0)
        return injected;
    auto* owned = new std::function<void()>(std::move(body));
    const int rc = pthread_create(thread, nullptr, runBody, owned);
    if (rc != 0) {
        // No thread exists to take ownership, so it is freed here.
        delete owned;
        return rc;
    }
    pthread_setname_np(*thread, name);
    return 0;
}

int startDetachedThread(const char* name, std::function<void()> body) {
    pthread_t thread{};
    const int rc = startThread(name, std::move(body), &thread);
    // After a failure the handle names no thread to detach.
    if (rc == 0)
        pthread_detach(thread);
    return rc;
}

void failThreadStartsForTesting(int error) {
    gInjectedFailure.store(error);
}

}  // namespace toolkit
