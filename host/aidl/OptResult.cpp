/*
 * Packs a result code and its text into a size-prefixed frame, reads them back in the same order
 * and formats them for display.
 */
#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>

#include <android/binder_parcel_utils.h>

#include "AidlSupport.h"

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

// If the record ends after ret, info is left as it was and finish still succeeds.
binder_status_t OptResult::readFromParcel(const AParcel* parcel) {
    aidl_support::ParcelableReader reader(parcel);
    reader.field([&] { return AParcel_readInt32(parcel, &ret); });
    reader.field([&] { return ::ndk::AParcel_readString(parcel, &info); });
    return reader.finish();
}

// The fields have no tags, so swapping these two would make a peer read the string's bytes as ret.
binder_status_t OptResult::writeToParcel(AParcel* parcel) const {
    aidl_support::ParcelableWriter writer(parcel);
    writer.field([&] { return AParcel_writeInt32(parcel, ret); });
    writer.field([&] { return ::ndk::AParcel_writeString(parcel, info); });
    return writer.finish();
}

// info is inserted unescaped, so the text is for people and not for parsing back.
std::string OptResult::toString() const {
    return "OptResult{ret: " + std::to_string(ret) + ", info: " + info + "}";
}

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl
