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
    // Linked and told 0; false while its registration is under way.
    bool linked = false;
    // Its session was refused: it is not served again, but tells its process's refusals apart.
    bool refused = false;
};

// Kept registrations, oldest first. Guarded by connectLock.
std::vector<Registration> gRegistrations GUARDED_BY(ConnectLock());

// Written under connectLock, read without.
std::atomic<RegistrationNumber> gLatestRegistration{0};

// Processes told 0, newest last: a process stays told 0 after its registrations are forgotten
// (replaced, refused, dead), so a refusal it posts later never takes a registration of its own
// that is still under way. Bounded: the oldest is let go.
constexpr size_t kToldZeroProcesses = 64;
std::vector<pid_t> gToldZero GUARDED_BY(ConnectLock());

void RememberToldZero(pid_t registrant) REQUIRES(ConnectLock()) {
    auto known = std::find(gToldZero.begin(), gToldZero.end(), registrant);
    if (known != gToldZero.end()) {
        gToldZero.erase(known);
    } else if (gToldZero.size() == kToldZeroProcesses) {
        gToldZero.erase(gToldZero.begin());
    }
    gToldZero.push_back(registrant);
}

bool ToldZeroBefore(pid_t registrant) REQUIRES(ConnectLock()) {
    return std::find(gToldZero.begin(), gToldZero.end(), registrant) != gToldZero.end();
}

// References let go of under connectLock, released after it: a proxy's release may call out.
using Released = std::vector<Callback>;

bool Alive(const Registration& r) {
    return AIBinder_isAlive(r.binder.get());
}

// A client that registers again hands over the same binder, but each call may bring a proxy
// object of its own: registrations are told apart by binder.
bool SameBinder(const Registration& r, const Callback& callback) {
    return callback != nullptr && r.binder.get() == callback->asBinder().get();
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
    for (const Registration& r : gRegistrations) {
        if (SameBinder(r, callback)) {
            return &r;
        }
    }
    return nullptr;
}

// With the slot emptied: the latest kept registration whose client is alive is stored again.
// True if one was; `rewatch` then names it when it had been linked before.
bool ServeLatestKept(Callback& rewatch) REQUIRES(ConnectLock()) {
    for (auto it = gRegistrations.rbegin(); it != gRegistrations.rend(); ++it) {
        if (Alive(*it) && !it->refused) {
            AudioRemoteConnect::connectDevInterface = it->callback;
            if (it->linked) {
                rewatch = it->callback;
            }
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
        Forget(released, [](const Registration& r) { return !Alive(r); });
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

void RecordWatched(RegistrationNumber registration) {
    ConnectionGuard connection;
    for (Registration& r : gRegistrations) {
        if (r.number == registration) {
            r.linked = true;
            RememberToldZero(r.registrant);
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
    Forget(released, [&](const Registration& r) { return SameBinder(r, callback); });
}

Callback DropCallbackRegisteredBy(pid_t registrant) {
    Callback dropped;
    Released released;
    Callback rewatch;
    bool servedAgain = false;
    {
        // Also right when a client posts from inside its answer to an upcall: this thread then
        // already holds connectLock for that upcall.
        ConnectionGuard connection;
        // A client posts its sessions once told 0: the refused one is the process's latest
        // registration that was and is not refused yet. A registration still under way is not
        // it while its process has been told 0 before.
        auto refused = std::find_if(gRegistrations.rbegin(), gRegistrations.rend(),
                                    [&](const Registration& r) {
                                        return r.registrant == registrant && r.linked && !r.refused;
                                    });
        const bool found = refused != gRegistrations.rend();
        const bool toldZeroBefore = ToldZeroBefore(registrant);
        const Registration* stored = RegistrationOf(AudioRemoteConnect::connectDevInterface);
        const bool storedIsRefused = stored == nullptr || (found && &*refused == stored) ||
                                     (stored->registrant == registrant && !toldZeroBefore);
        if (!storedIsRefused) {
            // Another registration is served, and stays.
            if (found) {
                refused->refused = true;
            }
            return nullptr;
        }
        dropped.swap(AudioRemoteConnect::connectDevInterface);
        Forget(released, [&](const Registration& r) { return SameBinder(r, dropped); });
        servedAgain = ServeLatestKept(rewatch);
    }
    // `dropped` and `released` let go of their references outside the lock.
    if (servedAgain) {
        LogServedAgain("initRegisterSession");
    }
    return rewatch;
}

void ForgetDeadRegistrations() {
    Released released;
    ConnectionGuard connection;
    Forget(released, [](const Registration& r) { return !Alive(r); });
}

Callback DropDeadAndServeNext(const Callback& dead) {
    Callback dropped;
    Released released;
    Callback rewatch;
    bool servedAgain = false;
    {
        ConnectionGuard connection;
        Forget(released, [&](const Registration& r) { return !Alive(r) || SameBinder(r, dead); });
        // A client that registered meanwhile keeps its callback.
        if (AudioRemoteConnect::connectDevInterface == dead) {
            dropped.swap(AudioRemoteConnect::connectDevInterface);
            servedAgain = ServeLatestKept(rewatch);
        }
    }
    if (servedAgain) {
        LogServedAgain("BinderDied");
    }
    return rewatch;
}

}  // namespace VIR_AUDIO_REMOTE
