// The client's callback: registration, removal, and the watch on the client's process.
#include <mutex>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/log.h>

#include "device/DeviceLoading.h"
#include "service/AudioRemoteConnect.h"
#include "service/ConnectionLock.h"
#include "service/DeviceSlot.h"
#include "service/LogTag.h"

namespace VIR_AUDIO_REMOTE {
namespace {

// Guards deathRecipient, which registrations and death notifications on different binder
// threads replace and use. Held across the link/unlink so a handle is never deleted under a
// concurrent use; never held together with connectLock.
std::mutex gDeathWatchMutex;

// A counted reference to the stored callback's binder: a concurrent registration may release
// the callback (and with it the binder) as soon as connectLock is unlocked.
ndk::SpAIBinder StoredCallbackBinder() {
    ConnectionGuard connection;
    if (AudioRemoteConnect::connectDevInterface == nullptr) {
        return ndk::SpAIBinder();
    }
    return AudioRemoteConnect::connectDevInterface->asBinder();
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
    std::shared_ptr<IAudioRemoteConnectCallback> previous = callback;
    {
        ConnectionGuard connection;
        connectDevInterface.swap(previous);
    }
    // The replaced callback is released outside the lock.
    previous.reset();

    bool openedHere = false;
    if (LoadDevice(openedHere) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: load ConnectHwDev faild !",
                            "registerSessionCallback");
        // A failed load leaves no device; one found now belongs to a concurrent registration.
    } else if (registerHidlDeathRecipient() != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: registerHidlDeathRecipient faild !",
                            "registerSessionCallback");
        // Undo only this registration's own work: a device it did not open, or one that another
        // client has registered for meanwhile, stays.
        if (openedHere) {
            DeviceLoadGuard load;
            if (NoOtherClient(callback)) {
                TearDownDevice(false, false);
            }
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

AIBinder* AudioRemoteConnect::GetBinder() {
    // The bare handle stays valid only while the stored callback is kept; the library's own
    // link and unlink hold StoredCallbackBinder() instead.
    return StoredCallbackBinder().get();
}

int AudioRemoteConnect::registerHidlDeathRecipient() {
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "%s: AudioRemoteConnect aidl death start",
                        "registerHidlDeathRecipient");
    ndk::SpAIBinder binder = StoredCallbackBinder();
    if (binder.get() == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s: Unable to link to callback  binder is null",
                            "registerHidlDeathRecipient");
        return -1;
    }

    std::lock_guard<std::mutex> watch(gDeathWatchMutex);
    // Deleting the previous handle unlinks whatever it watched: only the newest callback is
    // watched.
    AIBinder_DeathRecipient* fresh = AIBinder_DeathRecipient_new(BinderDied);
    AIBinder_DeathRecipient_delete(deathRecipient);
    deathRecipient = fresh;
    if (AIBinder_linkToDeath(binder.get(), deathRecipient, this) != 0) {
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
    unwatchAndDrop(stored);
}

void AudioRemoteConnect::unwatchAndDrop(
    const std::shared_ptr<IAudioRemoteConnectCallback>& callback) {
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "%s: AudioRemoteConnect aidl death start",
                        "unregisterHidlDeathRecipient");
    ndk::SpAIBinder binder = callback != nullptr ? callback->asBinder() : ndk::SpAIBinder();
    if (binder.get() == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "%s: Unable to unlink to callback  binder is null",
                            "unregisterHidlDeathRecipient");
        return;
    }
    {
        std::lock_guard<std::mutex> watch(gDeathWatchMutex);
        AIBinder_unlinkToDeath(binder.get(), deathRecipient, this);
    }

    // A client that registered meanwhile keeps its callback.
    std::shared_ptr<IAudioRemoteConnectCallback> dropped;
    {
        ConnectionGuard connection;
        if (connectDevInterface == callback) {
            connectDevInterface.swap(dropped);
        }
    }
}

void AudioRemoteConnect::BinderDied(void* cookie) {
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "%s: AudioRemoteConnect BinderDied enter",
                        "BinderDied");
    if (cookie == nullptr) {
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "%s: callback has died; nit cookie is null",
                            "BinderDied");
        return;
    }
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
        return;
    }
    static_cast<AudioRemoteConnect*>(cookie)->unwatchAndDrop(dead);
    unInitModule();
}

}  // namespace VIR_AUDIO_REMOTE
