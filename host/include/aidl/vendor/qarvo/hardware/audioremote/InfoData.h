// One stream buffer: its description, kind, an optional handle and the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <aidl/android/hardware/common/NativeHandle.h>
#include <android/binder_parcel.h>

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

// Move-only because the handle owns descriptors.
class InfoData {
  public:
    std::string jsonMsg;
    int32_t dataType = 0;
    ::aidl::android::hardware::common::NativeHandle handle;
    std::vector<uint8_t> data;

    InfoData() = default;
    InfoData(InfoData&&) = default;
    InfoData& operator=(InfoData&&) = default;
    InfoData(const InfoData&) = delete;
    InfoData& operator=(const InfoData&) = delete;
    ~InfoData() = default;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const InfoData& rhs) const {
        return jsonMsg == rhs.jsonMsg && dataType == rhs.dataType && handle == rhs.handle &&
               data == rhs.data;
    }
    bool operator!=(const InfoData& rhs) const { return !(*this == rhs); }

    std::string toString() const;
};

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl
