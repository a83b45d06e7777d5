// The remote side of IAudioRemoteConnect: every call is a transaction on the binder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>
#include <android/binder_interface_utils.h>

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

class BpAudioRemoteConnect : public ::ndk::BpCInterface<IAudioRemoteConnect> {
  public:
    explicit BpAudioRemoteConnect(const ::ndk::SpAIBinder& binder);
    ~BpAudioRemoteConnect() override;

    ::ndk::ScopedAStatus registerSessionCallback(
        const std::shared_ptr<IAudioRemoteConnectCallback>& in_callback,
        OptResult* _aidl_return) override;
    ::ndk::ScopedAStatus unRegisterSessionCallback(OptResult* _aidl_return) override;
    ::ndk::ScopedAStatus postMsg(int32_t in_keyCode, const std::string& in_msgData,
                                 OptResult* _aidl_return) override;
    // Asked once, then answered from the cache: the remote side cannot change them.
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

  private:
    std::mutex mCacheMutex;
    int32_t mCachedVersion = -1;
    std::string mCachedHash;
};

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl
