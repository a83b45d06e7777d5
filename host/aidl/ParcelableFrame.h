// The size prefix every parcelable carries, so that a reader built from an older or newer
// declaration can skip fields it does not know and never reads past the record.
#pragma once

#include <cstdint>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace aidl_support {

// Writes a placeholder size, then the fields; finish() patches in the real size.
class ParcelableWriter {
  public:
    explicit ParcelableWriter(AParcel* parcel);

    template <typename WriteField>
    void field(WriteField&& write) {
        if (mStatus == STATUS_OK)
            mStatus = write();
    }
    binder_status_t finish();

  private:
    AParcel* mParcel;
    int32_t mStart;
    binder_status_t mStatus;
};

// Reads the size, then each field while the record has data left; finish() moves to its end.
class ParcelableReader {
  public:
    explicit ParcelableReader(const AParcel* parcel);

    template <typename ReadField>
    void field(ReadField&& read) {
        if (mStatus == STATUS_OK && AParcel_getDataPosition(mParcel) < mEnd)
            mStatus = read();
    }
    binder_status_t finish();

  private:
    const AParcel* mParcel;
    int32_t mEnd = 0;
    binder_status_t mStatus;
};

}  // namespace aidl_support
