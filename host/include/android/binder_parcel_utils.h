// C++ helpers for reading and writing parcels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

namespace ndk {

// A std::string has no null state, so unlike the C call with a null pointer and length -1, this
// overload cannot express a null value. Lengths differ as well: the C string allocator counts the
// terminating zero, so "abc" is announced there as 4 while its std::string size is 3.
binder_status_t AParcel_writeString(AParcel* parcel, const std::string& str);
binder_status_t AParcel_readString(const AParcel* parcel, std::string* str);

binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<uint8_t>& vec);
binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<uint8_t>* vec);
binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<int32_t>& vec);
binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<int32_t>* vec);

binder_status_t AParcel_writeRequiredStrongBinder(AParcel* parcel, const SpAIBinder& binder);
binder_status_t AParcel_readRequiredStrongBinder(const AParcel* parcel, SpAIBinder* binder);
binder_status_t AParcel_writeNullableStrongBinder(AParcel* parcel, const SpAIBinder& binder);
binder_status_t AParcel_readNullableStrongBinder(const AParcel* parcel, SpAIBinder* binder);

// The descriptor is only borrowed here: the parcel keeps its own duplicate, so fd still belongs to
// the caller afterwards.
binder_status_t AParcel_writeRequiredParcelFileDescriptor(AParcel* parcel,
                                                          const ScopedFileDescriptor& fd);
binder_status_t AParcel_readRequiredParcelFileDescriptor(const AParcel* parcel,
                                                         ScopedFileDescriptor* fd);

}  // namespace ndk
