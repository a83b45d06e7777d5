// The local side of IAudioRemoteConnectCallback: implementations derive from this.
#pragma once

#include <cstdint>
#include <string>

#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnectCallback.h>
#include <android/binder_interface_utils.h>

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

class BnAudioRemoteConnectCallback : public ::ndk::BnCInterface<IAudioRemoteConnectCallback> {
  public:
    BnAudioRemoteConnectCallback();
    ~BnAudioRemoteConnectCallback() override;

    // The version and hash this library was built with.
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;

  protected:
    ::ndk::SpAIBinder createBinder() override;
};

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl
