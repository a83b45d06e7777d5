/*
 * Carries file descriptors and integers through a parcel in one size-prefixed frame. The
 * descriptors go through their own helpers because they are owned handles and not plain data.
 */
#include <aidl/android/hardware/common/NativeHandle.h>

#include <android/binder_parcel_utils.h>

#include "AidlSupport.h"

namespace aidl {
namespace android {
namespace hardware {
namespace common {

binder_status_t NativeHandle::readFromParcel(const AParcel* parcel) {
    aidl_support::ParcelableReader reader(parcel);
    // Replaces fds only if the whole list was read; an error here also makes the reader skip ints.
    reader.field([&] { return aidl_support::readFileDescriptors(parcel, &fds); });
    reader.field([&] { return ::ndk::AParcel_readVector(parcel, &ints); });
    return reader.finish();
}

binder_status_t NativeHandle::writeToParcel(AParcel* parcel) const {
    aidl_support::ParcelableWriter writer(parcel);
    writer.field([&] { return aidl_support::writeFileDescriptors(parcel, fds); });
    writer.field([&] { return ::ndk::AParcel_writeVector(parcel, ints); });
    return writer.finish();
}

// Compares descriptor numbers, in order, and not the open files behind them, so a duplicate of the
// same file counts as different.
bool NativeHandle::operator==(const NativeHandle& rhs) const {
    return fds == rhs.fds && ints == rhs.ints;
}

std::string NativeHandle::toString() const {
    // Shows just the number; ownership stays with fds.
    auto fdText = [](const ::ndk::ScopedFileDescriptor& fd) { return std::to_string(fd.get()); };
    auto intText = [](int32_t value) { return std::to_string(value); };
    return "NativeHandle{fds: " + aidl_support::listToString(fds, fdText) +
           ", ints: " + aidl_support::listToString(ints, intText) + "}";
}

}  // namespace common
}  // namespace hardware
}  // namespace android
}  // namespace aidl
