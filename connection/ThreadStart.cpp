#include "connection/ThreadStart.h"

#include <atomic>
#include <memory>
#include <utility>

namespace VIR_AUDIO_REMOTE {
namespace {

std::atomic<int> gInjectedFailure{0};

void* RunBody(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

}  // namespace

int StartThread(const char* name, std::function<void()> body, pthread_t* thread) {
    const int injected = gInjectedFailure.load();
    if (injected != 0) {
        return injected;
    }
    auto* owned = new std::function<void()>(std::move(body));
    const int rc = pthread_create(thread, nullptr, RunBody, owned);
    if (rc != 0) {
        delete owned;
        return rc;
    }
    // Named, so that a look at the process's threads tells it from the device's.
    pthread_setname_np(*thread, name);
    return 0;
}

void FailThreadStartsForTesting(int error) {
    gInjectedFailure.store(error);
}

}  // namespace VIR_AUDIO_REMOTE
