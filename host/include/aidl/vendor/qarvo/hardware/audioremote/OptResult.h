// The result every remote-connect method returns.
#pragma once

#include <cstdint>
#include <string>

#include <android/binder_parcel.h>

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

class OptResult {
  public:
    int32_t ret = 0;
    std::string info;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const OptResult& rhs) const { return ret == rhs.ret && info == rhs.info; }
    bool operator!=(const OptResult& rhs) const { return !(*this == rhs); }

    std::string toString() const;
};

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl
