// The one service object and the process-wide connection state it shares with the upcalls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnect.h>
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>
#include <android/binder_ibinder.h>
#include <json/json.h>

#include "audio_remote_hw_device.h"
#include "connection/ConnectionLock.h"
#include "connection/DeviceSlot.h"
#include "connection/Mutex.h"

extern "C" int32_t CreateIAudioRemoteConnectDefault();

namespace VIR_AUDIO_REMOTE {

using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

// Guards the service object's death-recipient handle, which registrations and death notices on
// different binder threads replace and use. Held across the link and unlink, so a handle is
// never deleted under a concurrent use. Where connectLock is held as well (a registration's
// link step, an unregistration from inside the client's answer to an upcall), connectLock was
// taken first.
inline Mutex& DeathWatchMutex() {
    static Mutex* mutex = new Mutex;  // never destroyed: notices may come while the process exits
    return *mutex;
}

// The module class the device is found under: "audio".
extern const char* AUDIO_HARDWARE_MODULE_ID;

class AudioRemoteConnect : public BnAudioRemoteConnect {
  public:
    AudioRemoteConnect();
    ~AudioRemoteConnect() override;

    ndk::ScopedAStatus registerSessionCallback(
        const std::shared_ptr<IAudioRemoteConnectCallback>& callback,
        OptResult* aidlReturn) override;
    ndk::ScopedAStatus unRegisterSessionCallback(OptResult* aidlReturn) override;
    ndk::ScopedAStatus postMsg(int32_t keyCode, const std::string& msgData,
                               OptResult* aidlReturn) override;

    // Device loading and lifecycle.
    static int loadAudioInterface(const char* if_name, audio_remote_hw_device** dev);
    static int loadConnectHwDev();
    static void unInitModule();

    // Death watch on the client's callback.
    static AIBinder* GetBinder();
    static void BinderDied(void* cookie);
    int registerHidlDeathRecipient();
    void unregisterHidlDeathRecipient();

    // postMsg handlers, one per key code.
    int32_t notifyOpenControlSessionResult(const Json::Value& msg);
    int32_t notifySetParameterResult(const Json::Value& msg);
    int32_t notifyOpenDataSessionResult(const Json::Value& msg);
    int32_t initRegisterSession(const Json::Value& msg);
    int32_t unInitRegisterSession(const Json::Value& msg);

    static std::shared_ptr<IAudioRemoteConnectCallback> connectDevInterface
        GUARDED_BY(ConnectLock());
    // Non-null exactly while a device is open.
    static audio_remote_hw_device* connectHwDev GUARDED_BY(DeviceSlotMutex());

  private:
    // Watches `callback`, which registration number `registration` stored.
    int registerHidlDeathRecipient(const std::shared_ptr<IAudioRemoteConnectCallback>& callback,
                                   uint64_t registration);
    // Unlinks the watch on `callback` and drops it, unless another callback replaced it.
    // afterDeath: its client is gone, and the latest registration still served takes its place.
    void unwatchAndDrop(const std::shared_ptr<IAudioRemoteConnectCallback>& callback,
                        bool afterDeath);
    // A callback stored again after the one stored later went: watched, if not still so, through
    // the current handle, which a later registration made and which unwatched it.
    void watchServedAgain(std::shared_ptr<IAudioRemoteConnectCallback> callback);

    AIBinder_DeathRecipient* deathRecipient GUARDED_BY(DeathWatchMutex());
};

}  // namespace VIR_AUDIO_REMOTE
