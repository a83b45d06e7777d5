// Field encodings shared by the parcelables and the stubs and proxies.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace aidl_support {

// A parcelable in an argument, result or field: a non-null marker, then the record.
template <typename Parcelable>
binder_status_t writeParcelable(AParcel* parcel, const Parcelable& value) {
    binder_status_t status = AParcel_writeInt32(parcel, 1);
    if (status != STATUS_OK)
        return status;
    return value.writeToParcel(parcel);
}

// Leaves *value untouched unless the whole record was read.
template <typename Parcelable>
binder_status_t readParcelable(const AParcel* parcel, Parcelable* value) {
    int32_t present = 0;
    binder_status_t status = AParcel_readInt32(parcel, &present);
    if (status != STATUS_OK)
        return status;
    if (present == 0)
        return STATUS_UNEXPECTED_NULL;
    Parcelable read;
    status = read.readFromParcel(parcel);
    if (status == STATUS_OK)
        *value = std::move(read);
    return status;
}

binder_status_t writeFileDescriptors(AParcel* parcel,
                                     const std::vector<ndk::ScopedFileDescriptor>& fds);
// Refuses a count the parcel cannot hold before reading any descriptor.
binder_status_t readFileDescriptors(const AParcel* parcel,
                                    std::vector<ndk::ScopedFileDescriptor>* fds);

}  // namespace aidl_support
