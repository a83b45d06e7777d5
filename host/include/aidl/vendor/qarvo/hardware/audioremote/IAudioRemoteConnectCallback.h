// The interface the client implements; the service calls it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <aidl/vendor/qarvo/hardware/audioremote/InfoData.h>
#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <host/aidl_interface_hash.h>

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

class IAudioRemoteConnectCallback : public ::ndk::ICInterface {
  public:
    static const char* descriptor;
    static const int32_t version = 1;
    static inline const std::string hash = ::aidl_support::kFrozenInterfaceHash;

    static constexpr uint32_t TRANSACTION_readStreamBuffer = FIRST_CALL_TRANSACTION + 0;
    static constexpr uint32_t TRANSACTION_writeStreamBuffer = FIRST_CALL_TRANSACTION + 1;
    static constexpr uint32_t TRANSACTION_sendMsg = FIRST_CALL_TRANSACTION + 2;
    static constexpr uint32_t TRANSACTION_getInterfaceVersion = FIRST_CALL_TRANSACTION + 16777214;
    static constexpr uint32_t TRANSACTION_getInterfaceHash = FIRST_CALL_TRANSACTION + 16777213;

    IAudioRemoteConnectCallback() = default;
    ~IAudioRemoteConnectCallback() override = default;

    // Null for a null binder or one of another interface; the local object when the binder is
    // this peer's own; otherwise a proxy.
    static std::shared_ptr<IAudioRemoteConnectCallback> fromBinder(const ::ndk::SpAIBinder& binder);
    static binder_status_t writeToParcel(
        AParcel* parcel, const std::shared_ptr<IAudioRemoteConnectCallback>& instance);
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<IAudioRemoteConnectCallback>* instance);

    // inout: the record goes to the client and comes back filled in.
    virtual ::ndk::ScopedAStatus readStreamBuffer(InfoData* in_info, OptResult* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus writeStreamBuffer(const InfoData& in_info,
                                                   OptResult* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus sendMsg(int32_t in_code, const std::string& in_msg,
                                         OptResult* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;
};

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl
