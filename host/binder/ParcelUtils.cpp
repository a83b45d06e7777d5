// The C++ parcel helpers: strings, vectors, and binders and descriptors that must be present.
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <android/binder_parcel_utils.h>

#include "Parcel.h"

namespace ndk {
namespace {

// Resizes a std::string or std::vector to what the parcel holds and remembers a null value,
// which the callers here refuse.
template <typename Container>
struct Sink {
    // Borrowed from the reader's stack, so it must outlive the read call.
    Container* container;
    // Tells null from empty: length 0 leaves it false, a negative length sets it.
    bool isNull = false;
};

// Callback for the C read functions. `data` carries no type, so `Container` must match the Sink
// the caller passes, or the cast reads the wrong object.
template <typename Container, typename Element>
bool allocate(void* data, int32_t length, Element** buffer) {
    auto* sink = static_cast<Sink<Container>*>(data);
    // Null is no failure at this point: the read goes on with `buffer` unset, and `finish` turns
    // the flag into an error.
    if (length < 0) {
        sink->isNull = true;
        return true;
    }
    // The resize may throw, and an exception must not unwind through the C function that called
    // back.
    try {
        sink->container->resize(static_cast<size_t>(length));
    } catch (...) {
        return false;
    }
    *buffer = reinterpret_cast<Element*>(sink->container->data());
    return true;
}

// An error from the read itself wins; the null flag counts only after a successful read.
template <typename Container>
binder_status_t finish(binder_status_t status, const Sink<Container>& sink) {
    if (status == STATUS_OK && sink.isNull)
        return STATUS_UNEXPECTED_NULL;
    return status;
}

// Parcel lengths are int32_t: 2147483647 elements fit, but one more would turn negative in the
// casts below.
bool fitsLength(size_t size) {
    return size <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

}  // namespace

// The `::` picks the C function; without it the name would resolve among the overloads of this
// namespace.
binder_status_t AParcel_writeString(AParcel* parcel, const std::string& str) {
    if (!fitsLength(str.size()))
        return STATUS_BAD_VALUE;
    return ::AParcel_writeString(parcel, str.c_str(), static_cast<int32_t>(str.size()));
}

// Reads into a local, so a failure leaves `*str` as it was. "abc" arrives as length 4 and is cut
// to 3 characters; an empty string arrives as length 1 and is cut to 0.
binder_status_t AParcel_readString(const AParcel* parcel, std::string* str) {
    if (str == nullptr)
        return STATUS_UNEXPECTED_NULL;
    std::string read;
    Sink<std::string> sink{&read};
    binder_status_t status =
        finish(::AParcel_readString(parcel, &sink, allocate<std::string, char>), sink);
    if (status != STATUS_OK)
        return status;
    // The allocator was asked for room for the terminating zero as well.
    if (!read.empty())
        read.pop_back();
    *str = std::move(read);
    return STATUS_OK;
}

binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<uint8_t>& vec) {
    if (!fitsLength(vec.size()))
        return STATUS_BAD_VALUE;
    // The cast changes just the pointer's type, from unsigned to signed bytes; the values stay the
    // same.
    return ::AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(vec.data()),
                                    static_cast<int32_t>(vec.size()));
}

// Straight from the parcel into the vector: the stream buffers come this way, and sizing the
// vector first would zero-fill every byte before it is copied.
binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<uint8_t>* vec) {
    if (vec == nullptr)
        return STATUS_UNEXPECTED_NULL;
    std::vector<uint8_t> read;
    binder_status_t status = binder_impl::readByteVector(parcel, &read);
    if (status == STATUS_OK)
        *vec = std::move(read);
    return status;
}

binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<int32_t>& vec) {
    if (!fitsLength(vec.size()))
        return STATUS_BAD_VALUE;
    // The length counts elements, not bytes: three values pass 3, not 12.
    return ::AParcel_writeInt32Array(parcel, vec.data(), static_cast<int32_t>(vec.size()));
}

// Unlike a string, the array has no terminator to drop, so the resized vector is already the
// result. A null array is refused, while an empty one gives an empty vector.
binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<int32_t>* vec) {
    if (vec == nullptr)
        return STATUS_UNEXPECTED_NULL;
    std::vector<int32_t> read;
    Sink<std::vector<int32_t>> sink{&read};
    binder_status_t status = finish(
        ::AParcel_readInt32Array(parcel, &sink, allocate<std::vector<int32_t>, int32_t>), sink);
    if (status == STATUS_OK)
        *vec = std::move(read);
    return status;
}

// A null binder is refused before the parcel is touched, so nothing is half written.
binder_status_t AParcel_writeRequiredStrongBinder(AParcel* parcel, const SpAIBinder& binder) {
    if (binder.get() == nullptr)
        return STATUS_UNEXPECTED_NULL;
    return ::AParcel_writeStrongBinder(parcel, binder.get());
}

binder_status_t AParcel_readRequiredStrongBinder(const AParcel* parcel, SpAIBinder* binder) {
    if (binder == nullptr)
        return STATUS_UNEXPECTED_NULL;
    // Owns the reference the read hands over, so the early return for null or a failed read leaks
    // nothing.
    SpAIBinder read;
    binder_status_t status = ::AParcel_readStrongBinder(parcel, read.getR());
    if (status == STATUS_OK && read.get() == nullptr)
        return STATUS_UNEXPECTED_NULL;
    if (status == STATUS_OK)
        *binder = std::move(read);
    return status;
}

// Null is a legal value here and goes to the C call as it is.
binder_status_t AParcel_writeNullableStrongBinder(AParcel* parcel, const SpAIBinder& binder) {
    return ::AParcel_writeStrongBinder(parcel, binder.get());
}

binder_status_t AParcel_readNullableStrongBinder(const AParcel* parcel, SpAIBinder* binder) {
    if (binder == nullptr)
        return STATUS_UNEXPECTED_NULL;
    SpAIBinder read;
    binder_status_t status = ::AParcel_readStrongBinder(parcel, read.getR());
    // A null binder that was read successfully replaces `*binder` too; the caller must test for
    // it.
    if (status == STATUS_OK)
        *binder = std::move(read);
    return status;
}

binder_status_t AParcel_writeRequiredParcelFileDescriptor(AParcel* parcel,
                                                          const ScopedFileDescriptor& fd) {
    // Descriptor 0 is valid; a negative number alone means there is none.
    if (fd.get() < 0)
        return STATUS_UNEXPECTED_NULL;
    return ::AParcel_writeParcelFileDescriptor(parcel, fd.get());
}

binder_status_t AParcel_readRequiredParcelFileDescriptor(const AParcel* parcel,
                                                         ScopedFileDescriptor* fd) {
    if (fd == nullptr)
        return STATUS_UNEXPECTED_NULL;
    ScopedFileDescriptor read;
    binder_status_t status = ::AParcel_readParcelFileDescriptor(parcel, read.getR());
    // The C read can succeed with no descriptor, which a required one may not be.
    if (status == STATUS_OK && read.get() < 0)
        return STATUS_UNEXPECTED_NULL;
    if (status == STATUS_OK)
        *fd = std::move(read);
    return status;
}

}  // namespace ndk
