#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>

#include <aidl/vendor/qarvo/hardware/audioremote/BpAudioRemoteConnect.h>

#include "InterfaceBinder.h"
#include "InterfaceClasses.h"

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

const char* IAudioRemoteConnect::descriptor =
    "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect";
const int32_t IAudioRemoteConnect::version;

std::shared_ptr<IAudioRemoteConnect> IAudioRemoteConnect::fromBinder(
    const ::ndk::SpAIBinder& binder) {
    return aidl_support::interfaceFromBinder<IAudioRemoteConnect, BpAudioRemoteConnect>(
        binder, aidl_support::audioRemoteConnectClass());
}

binder_status_t IAudioRemoteConnect::writeToParcel(
    AParcel* parcel, const std::shared_ptr<IAudioRemoteConnect>& instance) {
    return aidl_support::writeInterface(parcel, instance);
}

binder_status_t IAudioRemoteConnect::readFromParcel(
    const AParcel* parcel, std::shared_ptr<IAudioRemoteConnect>* instance) {
    return aidl_support::readInterface(parcel, instance);
}

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl
