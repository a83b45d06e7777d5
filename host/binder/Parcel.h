// The record behind AParcel: 4-byte aligned data plus a table of the binders and file
// descriptors it carries, which the data refer to by index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

namespace binder_impl {

// Growable bytes. Unlike std::vector, new room is left unset: the parcel writes every byte
// up to its size before anything can read it, so zeroing first would only cost time.
class ParcelBuffer {
  public:
    ParcelBuffer() = default;
    ParcelBuffer(const ParcelBuffer&) = delete;
    ParcelBuffer& operator=(const ParcelBuffer&) = delete;
    ~ParcelBuffer() { delete[] mBytes; }

    uint8_t* data() { return mBytes; }
    const uint8_t* data() const { return mBytes; }
    size_t size() const { return mSize; }
    size_t capacity() const { return mCapacity; }

    // Keeps the first min(size, newSize) bytes; false when out of memory, with nothing changed.
    // Inline: nearly every append fits the capacity already.
    bool resize(size_t newSize) {
        if (newSize > mCapacity) {
            return grow(newSize);
        }
        mSize = newSize;
        return true;
    }
    bool assign(const uint8_t* bytes, size_t size);
    // `size` bytes whose old contents do not matter: growing copies nothing.
    bool reset(size_t size) {
        mSize = 0;
        return resize(size);
    }
    // Storage for `capacity` bytes, the first size() kept; never shrinks.
    bool reserveExactly(size_t capacity);
    // Keeps the storage for the next use.
    void clear() { mSize = 0; }
    void releaseStorage();

  private:
    bool grow(size_t newSize);

    uint8_t* mBytes = nullptr;
    size_t mSize = 0;
    size_t mCapacity = 0;
};

}  // namespace binder_impl

struct AParcel {
    struct Object {
        AIBinder* binder = nullptr;  // one strong reference, or null for a descriptor
        int fd = -1;                 // owned by the parcel
    };

    binder_impl::ParcelBuffer data;
    // Reading moves the position of a parcel handed out as const.
    mutable size_t position = 0;
    std::vector<Object> objects;

    AParcel() = default;
    AParcel(const AParcel&) = delete;
    AParcel& operator=(const AParcel&) = delete;
    ~AParcel() { clear(); }

    // Forgets the data and releases every object.
    void clear();
    size_t remaining() const { return position < data.size() ? data.size() - position : 0; }

    // Writes `size` bytes at the position, padded with zeros to a multiple of 4.
    binder_status_t write(const void* bytes, size_t size);
    // Room for `size` bytes at the position, for the caller to fill; the padding after it is
    // already zero and the position moves past both. `*room` is null when `size` is 0.
    binder_status_t append(size_t size, uint8_t** room);
    // Reads `size` bytes and skips their padding; nothing moves when too few are left.
    binder_status_t read(void* bytes, size_t size) const;
    // The next `size` bytes (and their padding) if there are that many, without moving.
    const uint8_t* peek(size_t size) const;
    void skip(size_t size) const { position += padded(size); }

    binder_status_t writeObject(const Object& object);
    // The object whose index comes next in the data; bad indices are refused.
    binder_status_t readObject(const Object** object) const;

    static size_t padded(size_t size) { return (size + 3) & ~static_cast<size_t>(3); }
};

namespace binder_impl {

// Reads a byte array straight into `bytes`, sized to it without zero-filling it first. A null
// array reads as STATUS_UNEXPECTED_NULL; nothing moves unless the whole array was read.
binder_status_t readByteVector(const AParcel* parcel, std::vector<uint8_t>* bytes);

}  // namespace binder_impl
