/*
 * Moves an InfoData record to and from a parcel and prints it as text. The reader and writer wrap
 * the fields in a size-prefixed frame, so the order of the field calls is the wire format.
 */
#include <aidl/vendor/qarvo/hardware/audioremote/InfoData.h>

#include <android/binder_parcel_utils.h>

#include "AidlSupport.h"

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

// Fields beyond the end of a shorter record are not read and keep the values this object had.
// readParcelable therefore starts from a fresh object.
binder_status_t InfoData::readFromParcel(const AParcel* parcel) {
    aidl_support::ParcelableReader reader(parcel);
    reader.field([&] { return ::ndk::AParcel_readString(parcel, &jsonMsg); });
    reader.field([&] { return AParcel_readInt32(parcel, &dataType); });
    // The nested record has its own marker and size, so extra fields inside it do not disturb
    // data, which follows.
    reader.field([&] { return aidl_support::readParcelable(parcel, &handle); });
    reader.field([&] { return ::ndk::AParcel_readVector(parcel, &data); });
    return reader.finish();
}

// Append new fields after data: a reader matches by position, and an insertion would shift the
// later fields.
binder_status_t InfoData::writeToParcel(AParcel* parcel) const {
    aidl_support::ParcelableWriter writer(parcel);
    writer.field([&] { return ::ndk::AParcel_writeString(parcel, jsonMsg); });
    writer.field([&] { return AParcel_writeInt32(parcel, dataType); });
    writer.field([&] { return aidl_support::writeParcelable(parcel, handle); });
    writer.field([&] { return ::ndk::AParcel_writeVector(parcel, data); });
    return writer.finish();
}

std::string InfoData::toString() const {
    // Prints bytes as decimal numbers, so 65 appears as 65 and not as the letter A.
    auto byteText = [](uint8_t value) { return std::to_string(value); };
    return "InfoData{jsonMsg: " + jsonMsg + ", dataType: " + std::to_string(dataType) +
           ", handle: " + handle.toString() +
           ", data: " + aidl_support::listToString(data, byteText) + "}";
}

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl
