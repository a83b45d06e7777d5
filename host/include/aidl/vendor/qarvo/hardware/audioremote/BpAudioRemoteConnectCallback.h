// The remote side of IAudioRemoteConnectCallback: every call is a transaction on the binder.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnectCallback.h>
#include <android/binder_interface_utils.h>

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

class BpAudioRemoteConnectCallback : public ::ndk::BpCInterface<IAudioRemoteConnectCallback> {
  public:
    explicit BpAudioRemoteConnectCallback(const ::ndk::SpAIBinder& binder);
    ~BpAudioRemoteConnectCallback() override;

    // Sends the record and reads the answer back into it.
    ::ndk::ScopedAStatus readStreamBuffer(InfoData* in_info, OptResult* _aidl_return) override;
    ::ndk::ScopedAStatus writeStreamBuffer(const InfoData& in_info,
                                           OptResult* _aidl_return) override;
    ::ndk::ScopedAStatus sendMsg(int32_t in_code, const std::string& in_msg,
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
