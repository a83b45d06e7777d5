// A handle of file descriptors and integers carried across binder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

namespace aidl {
namespace android {
namespace hardware {
namespace common {

// Owns its descriptors: they are closed when the handle is released, so it moves but never copies.
class NativeHandle {
  public:
    std::vector<::ndk::ScopedFileDescriptor> fds;
    std::vector<int32_t> ints;

    NativeHandle() = default;
    NativeHandle(NativeHandle&&) = default;
    NativeHandle& operator=(NativeHandle&&) = default;
    NativeHandle(const NativeHandle&) = delete;
    NativeHandle& operator=(const NativeHandle&) = delete;
    ~NativeHandle() = default;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    // Same descriptor numbers and integers.
    bool operator==(const NativeHandle& rhs) const;
    bool operator!=(const NativeHandle& rhs) const { return !(*this == rhs); }

    std::string toString() const;
};

}  // namespace common
}  // namespace hardware
}  // namespace android
}  // namespace aidl
