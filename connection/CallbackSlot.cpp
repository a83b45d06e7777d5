#include "connection/CallbackSlot.h"

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/log.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "LogTag.h"
#include "connection/ConnectionLock.h"

namespace VIR_AUDIO_REMOTE {
namespace {

using Callback = std::shared_ptr<IAudioRemoteConnectCallback>;

struct Registration {
    RegistrationNumber number;
    pid_t registrant;
    Callback callback;
    ndk::SpAIBinder binder;
    // The handle it was linked through; 0 while its link is still to come.
    WatchHandleNumber watchedThrough = 0;
};

// Kept registrations, oldest first. Guarded by connectLock.
std::vector<Registration> gRegistrations GUARDED_BY(ConnectLock());

// Written under connectLock (registrations) or the death watch's mutex (handles), read without.
std::atomic<RegistrationNumber> gLatestRegistration{0};
std::atomic<WatchHandleNumber> gLatestWatchHandle{0};

// References let go of under connectLock, released after it: a proxy's release may call out.
using Released = std::vector<Callback>;

bool Alive(const Registration& r) {
    return AIBinder_isAlive(r.binder.get());
}

// Alive, and watched now or about to link: it would be served had nothing come after it.
bool Servable(const Registration& r) {
    return Alive(r) && (r.watchedThrough == 0 || r.watchedThrough == gLatestWatchHandle.load());
}

// Kept entries that can never be served again: the client is gone, or a newer handle unlinked it.
void Prune(Released& released) REQUIRES(ConnectLock()) {
    auto lost = std::stable_partition(gRegistrations.begin(), gRegistrations.end(), Servable);
    for (auto it = lost; it != gRegistrations.end(); ++it) {
        released.push_back(std::move(it->callback));
    }
    gRegistrations.erase(lost, gRegistrations.end());
}

template <typename Match>
void Forget(Released& released, Match match) REQUIRES(ConnectLock()) {
    auto gone = std::stable_partition(gRegistrations.begin(), gRegistrations.end(),
                                      [&](const Registration& r) { return !match(r); });
    for (auto it = gone; it != gRegistrations.end(); ++it) {
        released.push_back(std::move(it->callback));
    }
    gRegistrations.erase(gone, gRegistrations.end());
}

const Registration* RegistrationOf(const Callback& callback) REQUIRES(ConnectLock()) {
    if (callback == nullptr) {
        return nullptr;
    }
    for (const Registration& r : gRegistrations) {
        if (r.callback == callback) {
            return &r;
        }
    }
    return nullptr;
}

// With the slot emptied: the latest servable registration is stored again. True if one was.
bool ServeLatestServable() REQUIRES(ConnectLock()) {
    for (auto it = gRegistrations.rbegin(); it != gRegistrations.rend(); ++it) {
        if (Servable(*it)) {
            AudioRemoteConnect::connectDevInterface = it->callback;
            return true;
        }
    }
    return false;
}

void LogServedAgain(const char* function) {
    __android_log_print(ANDROID_LOG_INFO, kLogTag,
                        "%s: the callback of an earlier registration is served again", function);
}

}  // namespace

RegistrationNumber StoreRegisteredCallback(Callback callback, pid_t registrant) {
    ndk::SpAIBinder binder = callback != nullptr ? callback->asBinder() : ndk::SpAIBinder();
    Released released;
    RegistrationNumber number = 0;
    {
        ConnectionGuard connection;
        Prune(released);
        number = gLatestRegistration.load() + 1;
        gLatestRegistration.store(number);
        gRegistrations.push_back(Registration{number, registrant, callback, std::move(binder)});
        AudioRemoteConnect::connectDevInterface.swap(callback);
    }
    // `callback` now holds the replaced one, released outside the lock with `released`.
    return number;
}

Callback StoredCallback(RegistrationNumber& registration) {
    ConnectionGuard connection;
    registration = gLatestRegistration.load();
    return AudioRemoteConnect::connectDevInterface;
}

bool SomeCallbackStored() {
    ConnectionGuard connection;
    return AudioRemoteConnect::connectDevInterface != nullptr;
}

bool IsLatestRegistration(RegistrationNumber number) {
    return gLatestRegistration.load() == number;
}

WatchHandleNumber CountNewWatchHandle() {
    return gLatestWatchHandle.fetch_add(1) + 1;
}

WatchHandleNumber CurrentWatchHandle() {
    return gLatestWatchHandle.load();
}

void RecordWatched(RegistrationNumber registration, WatchHandleNumber handle) {
    ConnectionGuard connection;
    for (Registration& r : gRegistrations) {
        if (r.number == registration) {
            r.watchedThrough = handle;
        }
    }
}

void ForgetRegistration(RegistrationNumber registration) {
    Released released;
    ConnectionGuard connection;
    Forget(released, [&](const Registration& r) { return r.number == registration; });
}

void ForgetRegistrationOf(const Callback& callback) {
    Released released;
    ConnectionGuard connection;
    Forget(released, [&](const Registration& r) { return r.callback == callback; });
}

void DropCallbackRegisteredBy(pid_t registrant) {
    Callback dropped;
    Released released;
    bool servedAgain = false;
    {
        // Also right when a client posts from inside its answer to an upcall: this thread then
        // already holds connectLock for that upcall.
        ConnectionGuard connection;
        const Registration* stored = RegistrationOf(AudioRemoteConnect::connectDevInterface);
        if (stored != nullptr && stored->registrant != registrant) {
            // The refused process is not the one served; its own latest registration goes.
            for (auto it = gRegistrations.rbegin(); it != gRegistrations.rend(); ++it) {
                if (it->registrant == registrant) {
                    released.push_back(std::move(it->callback));
                    gRegistrations.erase(std::next(it).base());
                    break;
                }
            }
            return;
        }
        dropped.swap(AudioRemoteConnect::connectDevInterface);
        Forget(released, [&](const Registration& r) { return r.callback == dropped; });
        servedAgain = ServeLatestServable();
    }
    // `dropped` and `released` let go of their references outside the lock.
    if (servedAgain) {
        LogServedAgain("initRegisterSession");
    }
}

void ForgetDeadRegistrations() {
    Released released;
    ConnectionGuard connection;
    Forget(released, [](const Registration& r) { return !Alive(r); });
}

void DropDeadAndServeNext(const Callback& dead) {
    Callback dropped;
    Released released;
    bool servedAgain = false;
    {
        ConnectionGuard connection;
        Forget(released, [&](const Registration& r) { return !Alive(r) || r.callback == dead; });
        // A client that registered meanwhile keeps its callback.
        if (AudioRemoteConnect::connectDevInterface == dead) {
            dropped.swap(AudioRemoteConnect::connectDevInterface);
            servedAgain = ServeLatestServable();
        }
    }
    if (servedAgain) {
        LogServedAgain("BinderDied");
    }
}

}  // namespace VIR_AUDIO_REMOTE
