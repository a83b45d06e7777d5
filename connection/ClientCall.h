// The one way every upcall calls the client: the record is built before, then connectLock is
// taken, the callback copied, the call made under the watchdog, and the lock released as soon
// as the call returns. Whatever the upcall does with the answer happens after.
#pragma once

#include <memory>

#include "connection/AudioRemoteConnect.h"
#include "connection/ClientCallWatchdog.h"
#include "connection/ConnectionLock.h"

namespace VIR_AUDIO_REMOTE {

enum class ClientCallOutcome {
    kNoClient,  // no callback registered, or none to be had now (teardown, nested call)
    kSkipped,   // the call declined to go out
    kCalled,
};

// call(IAudioRemoteConnectCallback&) returns false to decline, true once it has called.
template <typename Call>
ClientCallOutcome CallClient(const char* upcall, Call&& call) {
    if (!ConnectLockHeldHere()) {
        StartClientCallWatchdog();  // never under connectLock
    }
    if (!LockForUpcall()) {
        return ClientCallOutcome::kNoClient;
    }
    const std::shared_ptr<IAudioRemoteConnectCallback> callback =
        AudioRemoteConnect::connectDevInterface;
    if (callback == nullptr) {
        UnlockAfterUpcall();
        return ClientCallOutcome::kNoClient;
    }
    bool called = false;
    {
        ClientCallWatch watch(upcall);
        called = call(*callback);
    }
    UnlockAfterUpcall();
    // `callback` goes after the lock: if it was dropped meanwhile, this releases the proxy.
    return called ? ClientCallOutcome::kCalled : ClientCallOutcome::kSkipped;
}

}  // namespace VIR_AUDIO_REMOTE
