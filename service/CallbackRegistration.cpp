// The client's callback: registration, removal, and the watch on the client's process.
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/log.h>

#include "LogTag.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/CallbackSlot.h"
#include "connection/ConnectionLock.h"
#include "connection/DeviceSlot.h"
#include "connection/SwitchPoints.h"

namespace VIR_AUDIO_REMOTE {
namespace {

// The binders linked through the current handle, each held so its link lives: a link goes with
// the last reference to its binder, and a client whose callback was replaced or dropped must
// still be watched. Released outside the mutex.
std::vector<ndk::SpAIBinder> gWatched GUARDED_BY(DeathWatchMutex());

// Lets go of the watched binders whose process is gone: their notice has come.
void ForgetDeadWatches() {
    std::vector<ndk::SpAIBinder> released;
    {
        MutexLock watch(DeathWatchMutex());
        auto dead = std::stable_partition(
            gWatched.begin(), gWatched.end(),
            [](const ndk::SpAIBinder& binder) { return AIBinder_isAlive(binder.get()); });
        std::move(dead, gWatched.end(), std::back_inserter(released));
        gWatched.erase(dead, gWatched.end());
    }
}

// Nobody but `mine` is registered: the stored callback is it, or there is none.
bool NoOtherClient(const std::shared_ptr<IAudioRemoteConnectCallback>& mine) {
    ConnectionGuard connection;
    return AudioRemoteConnect::connectDevInterface == nullptr ||
           AudioRemoteConnect::connectDevInterface == mine;
}

}  // namespace

ndk::ScopedAStatus AudioRemoteConnect::registerSessionCallback(
    const std::shared_ptr<IAudioRemoteConnectCallback>& callback, OptResult* aidlReturn) {
    __android_log_print(ANDROID_LOG_INFO, kLogTag,
                        "funcname: %s, AudioRemoteConnect register callback start",
                        "registerSessionCallback");
    if (aidlReturn == nullptr || callback == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: callback or aidlReturn is null",
                            "registerSessionCallback");
        return ndk::ScopedAStatus(AStatus_newOk());
    }

    // From inside the client's answer to an upcall this thread holds connectLock, and loading
    // waits on the load lock, which ranks above it: refuse instead of risking a deadlock.
    if (ConnectLockHeldHere()) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s: called from inside a call to the client, refused",
                            "registerSessionCallback");
        aidlReturn->ret = -1;
        return ndk::ScopedAStatus(AStatus_newOk());
    }
    const RegistrationNumber registration =
        StoreRegisteredCallback(callback, AIBinder_getCallingPid());

    if (loadConnectHwDev() != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: load ConnectHwDev faild !",
                            "registerSessionCallback");
        // A failed load leaves no device; one found now belongs to a concurrent registration.
        ForgetRegistration(registration);
    } else if (registerHidlDeathRecipient(callback, registration) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: registerHidlDeathRecipient faild !",
                            "registerSessionCallback");
        ForgetRegistration(registration);
        // Nobody is left to watch unless another client has registered since: the device
        // goes, whoever opened it.
        DeviceLoadGuard load;
        if (NoOtherClient(callback)) {
            TearDownDevice(false, false);
        }
    } else {
        aidlReturn->ret = 0;
        return ndk::ScopedAStatus(AStatus_newOk());
    }
    aidlReturn->ret = -1;
    return ndk::ScopedAStatus(AStatus_newOk());
}

ndk::ScopedAStatus AudioRemoteConnect::unRegisterSessionCallback(OptResult* aidlReturn) {
    __android_log_print(ANDROID_LOG_INFO, kLogTag,
                        "funcname: %s, AudioRemoteConnect unregister callback start",
                        "unRegisterSessionCallback");
    if (aidlReturn == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: aidlReturn is null",
                            "unRegisterSessionCallback");
    } else {
        unregisterHidlDeathRecipient();
    }
    return ndk::ScopedAStatus(AStatus_newOk());
}

// Nothing in the library calls it (its watch holds counted references); it stays a member of the
// class as published. The bare handle is valid only while the stored callback is kept.
AIBinder* AudioRemoteConnect::GetBinder() {
    ConnectionGuard connection;
    return connectDevInterface != nullptr ? connectDevInterface->asBinder().get() : nullptr;
}

// Registrations watch the callback they stored themselves, so nothing in the library calls
// this; it stays a member of the class as published, and watches whatever is stored.
int AudioRemoteConnect::registerHidlDeathRecipient() {
    RegistrationNumber registration = 0;
    const std::shared_ptr<IAudioRemoteConnectCallback> stored = StoredCallback(registration);
    return registerHidlDeathRecipient(stored, registration);
}

int AudioRemoteConnect::registerHidlDeathRecipient(
    const std::shared_ptr<IAudioRemoteConnectCallback>& callback, RegistrationNumber registration) {
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "%s: AudioRemoteConnect aidl death start",
                        "registerHidlDeathRecipient");
    // A counted reference: the callback may be released by a concurrent registration.
    ndk::SpAIBinder binder = callback != nullptr ? callback->asBinder() : ndk::SpAIBinder();
    std::vector<ndk::SpAIBinder> unwatched;
    bool slotEmpty = false;
    bool linked = false;
    {
        // One step under connectLock: an empty slot means the callback was dropped since it was
        // stored (unregistered, or its session refused, while the device initialised), and
        // nobody is there to watch; otherwise the registration links the callback it stored
        // itself, so that every client told 0 is watched, and is known as linked at once, so
        // that one serving it again meanwhile watches it again where a newer handle unlinked it.
        ConnectionGuard connection;
        slotEmpty = connectDevInterface == nullptr || binder.get() == nullptr;
        if (!slotEmpty) {
            MutexLock watch(DeathWatchMutex());
            // The newest registration makes a new handle: deleting the previous one unwatches
            // the clients it replaced. One that a later registration has overtaken links through
            // the handle there is, so the later client's watch stays and its own client is
            // watched too; one served again meanwhile is watched through it already.
            if (IsLatestRegistration(registration) || deathRecipient == nullptr) {
                AIBinder_DeathRecipient* fresh = AIBinder_DeathRecipient_new(BinderDied);
                AIBinder_DeathRecipient_delete(deathRecipient);
                deathRecipient = fresh;
                unwatched.swap(gWatched);
            }
            linked = std::find(gWatched.begin(), gWatched.end(), binder) != gWatched.end();
            if (!linked && AIBinder_linkToDeath(binder.get(), deathRecipient, this) == 0) {
                gWatched.push_back(binder);
                linked = true;
            }
        }
        if (linked) {
            RecordWatched(registration);
        }
    }
    if (slotEmpty) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s: Unable to link to callback  binder is null",
                            "registerHidlDeathRecipient");
        return -1;
    }
    if (!linked) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag,
                            "%s: Unable to link to callback death notifications",
                            "registerHidlDeathRecipient");
        return -2;
    }
    return 0;
}

void AudioRemoteConnect::unregisterHidlDeathRecipient() {
    std::shared_ptr<IAudioRemoteConnectCallback> stored;
    {
        ConnectionGuard connection;
        stored = connectDevInterface;
    }
    unwatchAndDrop(stored, false);
}

void AudioRemoteConnect::unwatchAndDrop(
    const std::shared_ptr<IAudioRemoteConnectCallback>& callback, bool afterDeath) {
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "%s: AudioRemoteConnect aidl death start",
                        "unregisterHidlDeathRecipient");
    ndk::SpAIBinder binder = callback != nullptr ? callback->asBinder() : ndk::SpAIBinder();
    if (binder.get() == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s: Unable to unlink to callback  binder is null",
                            "unregisterHidlDeathRecipient");
        if (afterDeath) {
            watchServedAgain(DropDeadAndServeNext(nullptr));
        }
        return;
    }
    ndk::SpAIBinder unwatched;
    {
        MutexLock watch(DeathWatchMutex());
        AIBinder_unlinkToDeath(binder.get(), deathRecipient, this);
        auto held = std::find(gWatched.begin(), gWatched.end(), binder);
        if (held != gWatched.end()) {
            unwatched = std::move(*held);
            gWatched.erase(held);
        }
    }

    if (afterDeath) {
        // The device stays while a client that was told 0 is left: that one is served again.
        watchServedAgain(DropDeadAndServeNext(callback));
        return;
    }
    ForgetRegistrationOf(callback);
    // A client that registered meanwhile keeps its callback.
    std::shared_ptr<IAudioRemoteConnectCallback> dropped;
    {
        ConnectionGuard connection;
        if (connectDevInterface == callback) {
            connectDevInterface.swap(dropped);
        }
    }
}

void AudioRemoteConnect::watchServedAgain(std::shared_ptr<IAudioRemoteConnectCallback> callback) {
    // A client whose link failed is as good as dead: the next one is served, until one holds.
    while (callback != nullptr) {
        ndk::SpAIBinder binder = callback->asBinder();
        bool linked = false;
        {
            MutexLock watch(DeathWatchMutex());
            linked = std::find(gWatched.begin(), gWatched.end(), binder) != gWatched.end();
            if (!linked && deathRecipient != nullptr &&
                AIBinder_linkToDeath(binder.get(), deathRecipient, this) == 0) {
                gWatched.push_back(binder);
                linked = true;
            }
        }
        if (linked) {
            return;
        }
        __android_log_print(ANDROID_LOG_WARN, kLogTag,
                            "%s: Unable to link to callback death notifications",
                            "registerHidlDeathRecipient");
        callback = DropDeadAndServeNext(callback);
        // No notice comes for a client that could not be watched: when nobody is left to
        // serve, the device goes here as it would at that client's death. Not from inside a
        // call to the client: connectLock is held there, and a teardown takes the load lock.
        if (callback == nullptr && !ConnectLockHeldHere()) {
            unInitModule();
        }
    }
}

void AudioRemoteConnect::BinderDied(void* cookie) {
    switch_point::DeathNoticeScope notice;
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "%s: AudioRemoteConnect BinderDied enter",
                        "BinderDied");
    if (cookie == nullptr) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "%s: callback has died; nit cookie is null",
                            "BinderDied");
        return;
    }
    ForgetDeadWatches();
    // The notice is for the stored callback only if that callback's process is gone: a notice
    // for an earlier client, delivered late, leaves a newer client alone.
    std::shared_ptr<IAudioRemoteConnectCallback> dead;
    {
        ConnectionGuard connection;
        dead = connectDevInterface;
    }
    if (dead != nullptr && AIBinder_isAlive(dead->asBinder().get())) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag,
                            "%s: the registered client is alive, notice for an earlier one ignored",
                            "BinderDied");
        ForgetDeadRegistrations();
        return;
    }
    static_cast<AudioRemoteConnect*>(cookie)->unwatchAndDrop(dead, true);
    unInitModule();
}

}  // namespace VIR_AUDIO_REMOTE
