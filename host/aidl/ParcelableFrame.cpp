/*
 * Frames a record with its own byte size. The writer reserves the size and fills it in at finish;
 * the reader turns it into an end position that bounds the fields. The first error is kept in
 * mStatus and stops later fields, so callers check only finish.
 */
#include "ParcelableFrame.h"

#include <limits>

namespace aidl_support {

ParcelableWriter::ParcelableWriter(AParcel* parcel)
    : mParcel(parcel), mStart(AParcel_getDataPosition(parcel)) {
    // mStart was taken before this placeholder, so the final size includes these four bytes.
    mStatus = AParcel_writeInt32(mParcel, 0);
}

binder_status_t ParcelableWriter::finish() {
    if (mStatus != STATUS_OK)
        return mStatus;
    const int32_t end = AParcel_getDataPosition(mParcel);
    binder_status_t status = AParcel_setDataPosition(mParcel, mStart);
    // If the record starts at 8 and ends at 28, 20 is written at 8; the position then returns to
    // 28, so that later writes do not overwrite the fields.
    if (status == STATUS_OK)
        status = AParcel_writeInt32(mParcel, end - mStart);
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
        // With start 8 and size 2147483644, the limit is 3, so the record is refused before the
        // sum can overflow.
        mStatus = STATUS_BAD_VALUE;
        return;
    }
    mEnd = start + size;
}

binder_status_t ParcelableReader::finish() {
    if (mStatus != STATUS_OK)
        return mStatus;
    // A field that ran past the declared end means the size lied.
    if (AParcel_getDataPosition(mParcel) > mEnd)
        return STATUS_BAD_VALUE;
    // Skips unknown trailing fields: with mEnd at 28 and the position at 20, the next read starts
    // at 28.
    return AParcel_setDataPosition(mParcel, mEnd);
}

}  // namespace aidl_support
