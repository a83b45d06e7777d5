// The service object and its publication with the service manager.
#include <memory>
#include <string>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/log.h>

#include "LogTag.h"
#include "connection/AudioRemoteConnect.h"

namespace VIR_AUDIO_REMOTE {

// Defined before remoteConnectService so that, at exit, the service holder is released first
// and the callback second.
std::shared_ptr<IAudioRemoteConnectCallback> AudioRemoteConnect::connectDevInterface;
// A static member, so the whole process shares one device pointer, whichever service object is in
// use. It starts out null.
audio_remote_hw_device* AudioRemoteConnect::connectHwDev = nullptr;

namespace {

// Set only after a successful registration, so a non-null value doubles as the "already
// registered" mark. It also keeps the service object alive until exit.
std::shared_ptr<AudioRemoteConnect> remoteConnectService;

}  // namespace

AudioRemoteConnect::AudioRemoteConnect() : deathRecipient(nullptr) {
    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "%s", "AudioRemoteConnect");
}

AudioRemoteConnect::~AudioRemoteConnect() {
    __android_log_print(ANDROID_LOG_DEBUG, kLogTag, "%s", "~AudioRemoteConnect");
    // The recipient is held by a raw pointer that nothing else here frees, so the object has to
    // release it itself.
    AIBinder_DeathRecipient_delete(deathRecipient);
    deathRecipient = nullptr;
}

}  // namespace VIR_AUDIO_REMOTE

using VIR_AUDIO_REMOTE::AudioRemoteConnect;
using VIR_AUDIO_REMOTE::IAudioRemoteConnect;
using VIR_AUDIO_REMOTE::remoteConnectService;

// Called once by the service host; not safe to call concurrently with itself.
extern "C" int32_t CreateIAudioRemoteConnectDefault() {
    constexpr const char* kFunction = "CreateIAudioRemoteConnectDefault";
    // A repeated call keeps the first service and reports success. After a failed attempt the
    // holder is still null, so the next call tries again.
    if (remoteConnectService != nullptr) {
        __android_log_print(ANDROID_LOG_INFO, VIR_AUDIO_REMOTE::kLogTag,
                            "%s: Already registered the AIDL 1.0 service ", kFunction);
        return 0;
    }
    __android_log_print(ANDROID_LOG_DEBUG, VIR_AUDIO_REMOTE::kLogTag,
                        "%s: Registering the Audioremote AIDL 1.0 service ", kFunction);

    // NDK binder objects have to be created through SharedRefBase::make; it sets up the self
    // reference that asBinder() relies on.
    std::shared_ptr<AudioRemoteConnect> service = ndk::SharedRefBase::make<AudioRemoteConnect>();
    const std::string instance = std::string(IAudioRemoteConnect::descriptor) + "/default";
    binder_exception_t status = EX_NONE;
    {
        // This reference is needed only for the add call, and the braces drop it straight
        // afterwards.
        ndk::SpAIBinder binder = service->asBinder();
        status = AServiceManager_addService(binder.get(), instance.c_str());
    }
    if (status != EX_NONE) {
        __android_log_print(ANDROID_LOG_WARN, VIR_AUDIO_REMOTE::kLogTag,
                            "%s: Could not register %s, status=%d", kFunction, instance.c_str(),
                            static_cast<int>(status));
    } else {
        // After a failed add this is skipped, and the local pointer gives up its reference on
        // return.
        remoteConnectService = service;
        __android_log_print(ANDROID_LOG_INFO, VIR_AUDIO_REMOTE::kLogTag,
                            "%s: Registered AIDL 1.0 service %s, status=%d", kFunction,
                            instance.c_str(), static_cast<int>(status));
    }
    return 0;
}
