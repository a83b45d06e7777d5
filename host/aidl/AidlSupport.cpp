/*
 * Encodes descriptor lists and size-prefixed records in parcels. ParcelableWriter reserves a size
 * slot when constructed and fills it in finish(), while ParcelableReader turns that slot into an
 * end position that bounds its fields. Both keep the first failing status, so later field() calls
 * do nothing and finish() reports it. Use them as constructor, fields in the same order on both
 * sides, then finish().
 */
#include "AidlSupport.h"

#include <limits>
#include <utility>

#include <android/binder_parcel_utils.h>

namespace aidl_support {

binder_status_t writeFileDescriptors(AParcel* parcel,
                                     const std::vector<ndk::ScopedFileDescriptor>& fds) {
    // The count comes first, and an empty list is just a zero.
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
    // A negative count encodes a null list, which differs from an empty one.
    if (count < 0)
        return STATUS_UNEXPECTED_NULL;
    // Each descriptor takes at least one int32 of data.
    const int32_t left = AParcel_getDataSize(parcel) - AParcel_getDataPosition(parcel);
    // Dividing the bytes left cannot overflow as multiplying the count could: with 20 bytes left,
    // 5 passes and 6 is refused. It also bounds the reserve below.
    if (count > left / static_cast<int32_t>(sizeof(int32_t)))
        return STATUS_BAD_VALUE;
    // Filled locally, so a failure midway leaves *fds unchanged and closes the descriptors already
    // read.
    std::vector<ndk::ScopedFileDescriptor> read;
    read.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        ndk::ScopedFileDescriptor fd;
        status = ndk::AParcel_readRequiredParcelFileDescriptor(parcel, &fd);
        if (status != STATUS_OK)
            return status;
        read.push_back(std::move(fd));
    }
    *fds = std::move(read);
    return STATUS_OK;
}

ParcelableWriter::ParcelableWriter(AParcel* parcel)
    : mParcel(parcel), mStart(AParcel_getDataPosition(parcel)) {
    mStatus = AParcel_writeInt32(mParcel, 0);
}

binder_status_t ParcelableWriter::finish() {
    if (mStatus != STATUS_OK)
        return mStatus;
    // With mStart 8 and two int32 fields, end is 20, so 12 is written at position 8.
    const int32_t end = AParcel_getDataPosition(mParcel);
    binder_status_t status = AParcel_setDataPosition(mParcel, mStart);
    if (status == STATUS_OK)
        status = AParcel_writeInt32(mParcel, end - mStart);
    // Without this step the next write would land on the record's first field.
    if (status == STATUS_OK)
        status = AParcel_setDataPosition(mParcel, end);
    return status;
}

ParcelableReader::ParcelableReader(const AParcel* parcel) : mParcel(parcel) {
    const int32_t start = AParcel_getDataPosition(parcel);
    int32_t size = 0;
    mStatus = AParcel_readInt32(parcel, &size);
    if (mStatus != STATUS_OK)
        return;
    // The size counts its own four bytes and must stay inside the parcel.
    if (size < static_cast<int32_t>(sizeof(int32_t)) ||
        start > std::numeric_limits<int32_t>::max() - size ||
        start + size > AParcel_getDataSize(parcel)) {
        mStatus = STATUS_BAD_VALUE;
        return;
    }
    // Start 8 and size 12 give 20. Ruling out small and negative sizes first keeps the overflow
    // test itself from overflowing.
    mEnd = start + size;
}

binder_status_t ParcelableReader::finish() {
    if (mStatus != STATUS_OK)
        return mStatus;
    // A field that ran past the declared end means the size lied.
    if (AParcel_getDataPosition(mParcel) > mEnd)
        return STATUS_BAD_VALUE;
    // Skips fields this reader did not ask for, so the next value is read from the right place.
    return AParcel_setDataPosition(mParcel, mEnd);
}

}  // namespace aidl_support
