/*
 * Encodes a list of file descriptors as an int32 count followed by the descriptors. The reader
 * checks the count first and hands over the list only when it is complete.
 */
#include "ParcelFields.h"

#include <utility>

#include <android/binder_parcel_utils.h>

namespace aidl_support {

binder_status_t writeFileDescriptors(AParcel* parcel,
                                     const std::vector<ndk::ScopedFileDescriptor>& fds) {
    // The count goes first so that the reader knows how many descriptors follow; the loop stops at
    // the first failed write.
    binder_status_t status = AParcel_writeInt32(parcel, static_cast<int32_t>(fds.size()));
    for (size_t i = 0; status == STATUS_OK && i < fds.size(); ++i) {
        status = ndk::AParcel_writeRequiredParcelFileDescriptor(parcel, fds[i]);
    }
    return status;
}

binder_status_t readFileDescriptors(const AParcel* parcel,
                                    std::vector<ndk::ScopedFileDescriptor>* fds) {
    int32_t count = 0;
    binder_status_t status = AParcel_readInt32(parcel, &count);
    if (status != STATUS_OK)
        return status;
    if (count < 0)
        return STATUS_UNEXPECTED_NULL;
    // Each descriptor takes at least one int32 of data.
    const int32_t left = AParcel_getDataSize(parcel) - AParcel_getDataPosition(parcel);
    // With 12 bytes left, a count of 3 passes and 4 is refused. This keeps a huge count from
    // reaching reserve.
    if (count > left / static_cast<int32_t>(sizeof(int32_t)))
        return STATUS_BAD_VALUE;
    std::vector<ndk::ScopedFileDescriptor> read;
    read.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // Owns its descriptor, so an early return closes those already read.
        ndk::ScopedFileDescriptor fd;
        status = ndk::AParcel_readRequiredParcelFileDescriptor(parcel, &fd);
        if (status != STATUS_OK)
            return status;
        read.push_back(std::move(fd));
    }
    *fds = std::move(read);
    return STATUS_OK;
}

}  // namespace aidl_support
