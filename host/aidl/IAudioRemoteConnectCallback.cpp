#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnectCallback.h>

#include <aidl/vendor/qarvo/hardware/audioremote/BpAudioRemoteConnectCallback.h>

#include "InterfaceBinder.h"
#include "InterfaceClasses.h"

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

const char* IAudioRemoteConnectCallback::descriptor =
    "vendor.qarvo.hardware.audioremote.IAudioRemoteConnectCallback";
const int32_t IAudioRemoteConnectCallback::version;

std::shared_ptr<IAudioRemoteConnectCallback> IAudioRemoteConnectCallback::fromBinder(
    const ::ndk::SpAIBinder& binder) {
    return aidl_support::interfaceFromBinder<IAudioRemoteConnectCallback,
                                             BpAudioRemoteConnectCallback>(
        binder, aidl_support::audioRemoteConnectCallbackClass());
}

binder_status_t IAudioRemoteConnectCallback::writeToParcel(
    AParcel* parcel, const std::shared_ptr<IAudioRemoteConnectCallback>& instance) {
    return aidl_support::writeInterface(parcel, instance);
}

binder_status_t IAudioRemoteConnectCallback::readFromParcel(
    const AParcel* parcel, std::shared_ptr<IAudioRemoteConnectCallback>* instance) {
    return aidl_support::readInterface(parcel, instance);
}

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl
