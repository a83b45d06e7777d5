#include "connection/CallbackSlot.h"

#include <atomic>

#include "connection/ConnectionLock.h"

namespace VIR_AUDIO_REMOTE {
namespace {

// Guarded by connectLock. The weak reference names the registered callback without keeping it
// alive; it cannot be mistaken for a later callback at the same address.
std::weak_ptr<IAudioRemoteConnectCallback> gRegistered GUARDED_BY(ConnectLock());
pid_t gRegistrant GUARDED_BY(ConnectLock()) = 0;

// Written under connectLock, read without it.
std::atomic<RegistrationNumber> gLatestRegistration{0};

}  // namespace

RegistrationNumber StoreRegisteredCallback(std::shared_ptr<IAudioRemoteConnectCallback> callback,
                                           pid_t registrant) {
    RegistrationNumber number = 0;
    {
        ConnectionGuard connection;
        gRegistered = callback;
        gRegistrant = registrant;
        number = gLatestRegistration.load() + 1;
        gLatestRegistration.store(number);
        AudioRemoteConnect::connectDevInterface.swap(callback);
    }
    // `callback` now holds the replaced one, released outside the lock.
    return number;
}

std::shared_ptr<IAudioRemoteConnectCallback> StoredCallback(RegistrationNumber& registration) {
    ConnectionGuard connection;
    registration = gLatestRegistration.load();
    return AudioRemoteConnect::connectDevInterface;
}

bool IsLatestRegistration(RegistrationNumber number) {
    return gLatestRegistration.load() == number;
}

void DropCallbackRegisteredBy(pid_t registrant) {
    std::shared_ptr<IAudioRemoteConnectCallback> dropped;
    {
        // Also right when a client posts from inside its answer to an upcall: this thread then
        // already holds connectLock for that upcall.
        ConnectionGuard connection;
        const std::shared_ptr<IAudioRemoteConnectCallback>& stored =
            AudioRemoteConnect::connectDevInterface;
        const bool registeredHere = !gRegistered.owner_before(stored) &&
                                    !stored.owner_before(gRegistered) && stored != nullptr;
        if (registeredHere && gRegistrant != registrant) {
            return;
        }
        dropped.swap(AudioRemoteConnect::connectDevInterface);
    }
    // `dropped` releases its reference outside the lock.
}

}  // namespace VIR_AUDIO_REMOTE
