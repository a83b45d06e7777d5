// Parcels: typed reads and writes, each read checked against what the parcel really holds.
#include "Parcel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <host/binder_host.h>

#include "Binder.h"
#include "Guarded.h"
#include "ParcelCache.h"
#include "Status.h"

using binder_impl::guarded;

namespace {

// Positions and sizes travel as int32.
constexpr size_t kMaxDataSize = static_cast<size_t>(std::numeric_limits<int32_t>::max()) & ~3u;
// Table indices start at 0, so -1 cannot collide with one; it stands in the data for a null binder
// or descriptor and has no table entry.
constexpr int32_t kNullObject = -1;
constexpr int32_t kNullLength = -1;
// Most requests and replies fit, so a parcel rarely grows more than once.
constexpr size_t kFirstCapacity = 256;

// Restores the position unless the read it guards succeeded.
class ReadTransaction {
  public:
    // Works on a const parcel because its position is mutable. A function that returns before
    // calling finish() has its partial reads undone by the destructor.
    explicit ReadTransaction(const AParcel* parcel) : mParcel(parcel), mStart(parcel->position) {}
    ~ReadTransaction() {
        if (!mDone)
            mParcel->position = mStart;
    }
    // Hands the status through so that a read can end with `return transaction.finish(...)`; a
    // status other than STATUS_OK still rolls the position back.
    binder_status_t finish(binder_status_t status) {
        mDone = status == STATUS_OK;
        return status;
    }

  private:
    const AParcel* mParcel;
    size_t mStart;
    bool mDone = false;
};

template <typename T>
binder_status_t writeValue(AParcel* parcel, T value) {
    if (parcel == nullptr)
        return STATUS_UNEXPECTED_NULL;
    return parcel->write(&value, sizeof value);
}

template <typename T>
binder_status_t readValue(const AParcel* parcel, T* value) {
    if (parcel == nullptr || value == nullptr)
        return STATUS_UNEXPECTED_NULL;
    return parcel->read(value, sizeof *value);
}

// Writes a length and then `size` bytes of `bytes`; a null array is the length -1 alone.
binder_status_t writeLengthAndBytes(AParcel* parcel, int32_t length, const void* bytes,
                                    size_t size) {
    if (parcel == nullptr)
        return STATUS_UNEXPECTED_NULL;
    // A null pointer is accepted with length 0 or -1, where no bytes follow. Lengths below -1 are
    // refused before anything is written.
    if (length < kNullLength || (length > 0 && bytes == nullptr))
        return STATUS_BAD_VALUE;
    binder_status_t status = parcel->write(&length, sizeof length);
    if (status == STATUS_OK && size > 0)
        status = parcel->write(bytes, size);
    return status;
}

// Reads the length of an array whose elements take `elementSize` bytes each, refusing any
// length the rest of the parcel cannot hold.
binder_status_t readArrayLength(const AParcel* parcel, size_t elementSize, int32_t* length) {
    // This moves the position past the length even when the checks below refuse it; the caller's
    // ReadTransaction puts it back.
    binder_status_t status = parcel->read(length, sizeof *length);
    if (status != STATUS_OK)
        return status;
    if (*length < kNullLength)
        return STATUS_BAD_VALUE;
    // The check comes before any allocation, so a forged length cannot ask for more memory than
    // the parcel has data for. Padding counts too: 5 one-byte elements need 8 bytes left, 5 int32
    // elements need 20.
    if (*length > 0 &&
        AParcel::padded(static_cast<size_t>(*length) * elementSize) > parcel->remaining()) {
        return STATUS_NOT_ENOUGH_DATA;
    }
    return STATUS_OK;
}

// Shared by the byte and int32 arrays: checks the length, lets the caller's allocator supply the
// buffer, then copies out of the parcel in one go. Whatever fails on the way, the position returns
// to the length.
template <typename Element, typename Allocator>
binder_status_t readArray(const AParcel* parcel, void* arrayData, Allocator allocator) {
    if (parcel == nullptr || allocator == nullptr)
        return STATUS_UNEXPECTED_NULL;
    ReadTransaction transaction(parcel);
    int32_t length = 0;
    binder_status_t status = readArrayLength(parcel, sizeof(Element), &length);
    if (status != STATUS_OK)
        return status;
    Element* buffer = nullptr;
    // The allocator is also called for -1 and 0, which is how the caller tells a null array from
    // an empty one. In those two cases it may leave the buffer null.
    if (!allocator(arrayData, length, &buffer))
        return STATUS_NO_MEMORY;
    if (length <= 0)
        return transaction.finish(STATUS_OK);
    if (buffer == nullptr)
        return STATUS_NO_MEMORY;
    const size_t size = static_cast<size_t>(length) * sizeof(Element);
    // peek() cannot return null here: readArrayLength has already compared the same padded size
    // with what remains.
    std::memcpy(buffer, parcel->peek(size), size);
    parcel->skip(size);
    return transaction.finish(STATUS_OK);
}

}  // namespace

namespace binder_impl {

// Doubling keeps a run of small appends from copying the data each time, while a large request is
// met exactly: from a capacity of 256, 300 bytes give 512 and 2000 bytes give 2000. The size
// changes once the storage exists, so a failure leaves the buffer as it was.
bool ParcelBuffer::grow(size_t newSize) {
    if (!reserveExactly(std::max({kFirstCapacity, mCapacity * 2, newSize})))
        return false;
    mSize = newSize;
    return true;
}

bool ParcelBuffer::reserveExactly(size_t capacity) {
    if (capacity <= mCapacity)
        return true;
    // The new block is obtained before the old one is freed, so running out of memory loses
    // nothing.
    auto* bytes = new (std::nothrow) uint8_t[capacity];
    if (bytes == nullptr)
        return false;
    // Copies the bytes in use, not the whole capacity. With a size of 0 there may be no old block
    // at all, and memcpy must not be given a null pointer.
    if (mSize > 0)
        std::memcpy(bytes, mBytes, mSize);
    delete[] mBytes;
    mBytes = bytes;
    mCapacity = capacity;
    return true;
}

// Dropping the size to 0 first spares growing from copying bytes about to be overwritten; if
// growing fails, the buffer is left empty. `bytes` must not point into this buffer, as growing
// frees the old storage before the copy.
bool ParcelBuffer::assign(const uint8_t* bytes, size_t size) {
    mSize = 0;
    if (!resize(size))
        return false;
    if (size > 0)
        std::memcpy(mBytes, bytes, size);
    return true;
}

binder_status_t readByteVector(const AParcel* parcel, std::vector<uint8_t>* bytes) {
    if (parcel == nullptr || bytes == nullptr)
        return STATUS_UNEXPECTED_NULL;
    ReadTransaction transaction(parcel);
    int32_t length = 0;
    binder_status_t status = readArrayLength(parcel, 1, &length);
    if (status != STATUS_OK)
        return status;
    if (length < 0)
        return STATUS_UNEXPECTED_NULL;
    const size_t size = static_cast<size_t>(length);
    // For an empty array the source stays null, and the assign below gets the empty range null to
    // null + 0.
    const uint8_t* source = size > 0 ? parcel->peek(size) : nullptr;
    // Assigning may allocate and throw, so it runs inside guarded() and yields a status. The
    // position has not moved past the bytes yet.
    status = guarded([&] {
        bytes->assign(source, source + size);
        return STATUS_OK;
    });
    if (status != STATUS_OK)
        return status;
    parcel->skip(size);
    return transaction.finish(STATUS_OK);
}

// Unlike clear(), this gives the memory back. The null pointer and zero capacity keep the
// destructor valid and make the next resize allocate afresh.
void ParcelBuffer::releaseStorage() {
    delete[] mBytes;
    mBytes = nullptr;
    mSize = 0;
    mCapacity = 0;
}

}  // namespace binder_impl

// Drops the parcel's strong references and closes its descriptors, so it must run before the table
// is forgotten. The storage of both the data and the table is kept, which is what makes a cached
// parcel cheap to reuse.
void AParcel::clear() {
    for (const Object& object : objects) {
        if (object.binder != nullptr)
            AIBinder_decStrong(object.binder);
        if (object.fd >= 0)
            ::close(object.fd);
    }
    objects.clear();
    data.clear();
    position = 0;
}

binder_status_t AParcel::append(size_t size, uint8_t** room) {
    *room = nullptr;
    // Tested before rounding up, so that padding a huge size cannot wrap around to a small one.
    // The limit is itself a multiple of 4, so a size within it stays within it once padded.
    if (size > kMaxDataSize)
        return STATUS_NO_MEMORY;
    const size_t total = padded(size);
    // Written as a subtraction because position + total could overflow; the first test keeps the
    // subtraction from wrapping below zero.
    if (position > kMaxDataSize || total > kMaxDataSize - position)
        return STATUS_NO_MEMORY;
    if (total == 0)
        return STATUS_OK;
    // The position may lie inside the data after AParcel_setDataPosition. The bytes there are then
    // overwritten in place, and the size grows only when the write runs past the end.
    if (position + total > data.size() && !data.resize(position + total))
        return STATUS_NO_MEMORY;
    *room = data.data() + position;
    // New room is not cleared and may hold bytes from the storage's earlier use, so the padding is
    // zeroed by hand: for 5 bytes the total is 8, and bytes 5 to 7 are set to 0.
    if (total != size)
        std::memset(*room + size, 0, total - size);
    position += total;
    return STATUS_OK;
}

// With size 0 there is no room to fill and `bytes` may be null, so the copy is skipped.
binder_status_t AParcel::write(const void* bytes, size_t size) {
    uint8_t* room = nullptr;
    const binder_status_t status = append(size, &room);
    if (status == STATUS_OK && size > 0)
        std::memcpy(room, bytes, size);
    return status;
}

// The padding must be there as well: with 6 bytes left, asking for 5 needs 8 and gives null.
const uint8_t* AParcel::peek(size_t size) const {
    return padded(size) <= remaining() ? data.data() + position : nullptr;
}

binder_status_t AParcel::read(void* bytes, size_t size) const {
    const uint8_t* source = peek(size);
    if (source == nullptr)
        return STATUS_NOT_ENOUGH_DATA;
    std::memcpy(bytes, source, size);
    skip(size);
    return STATUS_OK;
}

// Appends the object to the table and writes its index into the data. The parcel owns the object
// only once this returns STATUS_OK; on failure the caller still has to release it.
binder_status_t AParcel::writeObject(const Object& object) {
    return guarded([&]() -> binder_status_t {
        if (objects.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            return STATUS_NO_MEMORY;
        const auto index = static_cast<int32_t>(objects.size());
        // Room first, so that the push below cannot fail once the index is written.
        if (objects.size() == objects.capacity())
            objects.reserve(std::max<size_t>(4, objects.capacity() * 2));
        // If this fails the table is untouched, so the parcel will not release an object that its
        // caller is about to release too.
        binder_status_t status = write(&index, sizeof index);
        if (status != STATUS_OK)
            return status;
        objects.push_back(object);
        return STATUS_OK;
    });
}

// Lends a pointer into the table: the parcel keeps ownership, and the pointer goes stale when the
// table grows or is cleared.
binder_status_t AParcel::readObject(const Object** object) const {
    ReadTransaction transaction(this);
    int32_t index = 0;
    binder_status_t status = read(&index, sizeof index);
    if (status != STATUS_OK)
        return status;
    if (index == kNullObject) {
        *object = nullptr;
    } else if (index < 0 || static_cast<size_t>(index) >= objects.size()) {
        // With two objects in the table, 0 and 1 are valid and 2 is refused. Returning without
        // finish() leaves the position at the index.
        return STATUS_BAD_VALUE;
    } else {
        *object = &objects[static_cast<size_t>(index)];
    }
    return transaction.finish(STATUS_OK);
}

extern "C" {

// May hand out a parcel this thread deleted earlier; clear() has already emptied it and put its
// position at 0. Null when out of memory.
AParcel* AParcel_create(void) {
    return binder_impl::newParcel();
}

// The parcel goes to the cache of the deleting thread, whichever thread created it.
void AParcel_delete(AParcel* parcel) {
    binder_impl::deleteParcel(parcel);
}

int32_t AParcel_getDataSize(const AParcel* parcel) {
    return parcel != nullptr ? static_cast<int32_t>(parcel->data.size()) : 0;
}

int32_t AParcel_getDataPosition(const AParcel* parcel) {
    return parcel != nullptr ? static_cast<int32_t>(parcel->position) : 0;
}

binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
    if (parcel == nullptr)
        return STATUS_UNEXPECTED_NULL;
    // A position equal to the size is valid: it is the end, where the next write appends.
    if (position < 0 || static_cast<size_t>(position) > parcel->data.size())
        return STATUS_BAD_VALUE;
    parcel->position = static_cast<size_t>(position);
    return STATUS_OK;
}

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value) {
    return writeValue(parcel, value);
}

binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value) {
    return writeValue(parcel, value);
}

binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value) {
    return writeValue(parcel, value);
}

binder_status_t AParcel_writeBool(AParcel* parcel, bool value) {
    // A bool takes a whole 32-bit word, as AParcel_readBool expects.
    return writeValue<int32_t>(parcel, value ? 1 : 0);
}

// The bytes are followed by a terminating zero, so a reader can check where the text ends.
binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length) {
    if (parcel == nullptr)
        return STATUS_UNEXPECTED_NULL;
    // A null string must come with length -1. Unlike the arrays, null with length 0 is refused.
    if (string == nullptr) {
        return length == kNullLength ? parcel->write(&length, sizeof length) : STATUS_BAD_VALUE;
    }
    // The largest int32 is excluded because the length plus its terminating zero must still fit an
    // int32 when AParcel_readString asks the allocator for it.
    if (length < 0 || length == std::numeric_limits<int32_t>::max())
        return STATUS_BAD_VALUE;
    binder_status_t status = parcel->write(&length, sizeof length);
    if (status != STATUS_OK)
        return status;
    uint8_t* room = nullptr;
    // The terminator counts towards the padding: "abc" takes 4 bytes after its length, "abcd"
    // takes 8. At least one byte is requested, so `room` is not null on success.
    status = parcel->append(static_cast<size_t>(length) + 1, &room);
    if (status != STATUS_OK)
        return status;
    std::memcpy(room, string, static_cast<size_t>(length));
    room[length] = 0;
    return STATUS_OK;
}

binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData, int32_t length) {
    if (arrayData == nullptr && length > 0)
        return STATUS_UNEXPECTED_NULL;
    return writeLengthAndBytes(parcel, length, arrayData,
                               length > 0 ? static_cast<size_t>(length) : 0);
}

binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* arrayData, int32_t length) {
    if (arrayData == nullptr && length > 0)
        return STATUS_UNEXPECTED_NULL;
    // `length` counts elements while the size counts bytes: 3 elements write the length 3 and then
    // 12 bytes.
    return writeLengthAndBytes(parcel, length, arrayData,
                               length > 0 ? static_cast<size_t>(length) * sizeof(int32_t) : 0);
}

binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
    if (parcel == nullptr)
        return STATUS_UNEXPECTED_NULL;
    if (binder == nullptr)
        return AParcel_writeInt32(parcel, kNullObject);
    // Takes a strong reference for the parcel up front. If the write fails, the smart pointer
    // drops it again; the caller's own reference is not touched either way.
    ndk::SpAIBinder reference = binder_impl::newReference(binder);
    binder_status_t status = parcel->writeObject(AParcel::Object{binder, -1});
    // Written, the parcel holds it.
    if (status == STATUS_OK)
        reference.release();
    return status;
}

binder_status_t AParcel_writeParcelFileDescriptor(AParcel* parcel, int fd) {
    if (parcel == nullptr)
        return STATUS_UNEXPECTED_NULL;
    if (fd == -1)
        return AParcel_writeInt32(parcel, kNullObject);
    if (fd < 0)
        return STATUS_BAD_VALUE;
    // The parcel owns a duplicate, so the caller keeps its descriptor and may close it at once.
    // The duplicate is close-on-exec so that it does not leak into a program the process starts.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return errno == EBADF ? STATUS_BAD_VALUE : -errno;
    // A copy the parcel did not take has no other owner and is closed here.
    binder_status_t status = parcel->writeObject(AParcel::Object{nullptr, copy});
    if (status != STATUS_OK)
        ::close(copy);
    return status;
}

// An OK status is its exception code alone. A failed transaction is not written at all: its
// code becomes the result of the transaction, as the caller of writeStatusHeader hands it on.
binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
    if (parcel == nullptr || status == nullptr)
        return STATUS_UNEXPECTED_NULL;
    if (status->exception == EX_TRANSACTION_FAILED) {
        // A failed transaction that carries an OK status still yields an error; otherwise the
        // caller would take a header that was never written for a success.
        return status->status != STATUS_OK ? status->status : STATUS_FAILED_TRANSACTION;
    }
    // The order is exception, message, service-specific code, and AParcel_readStatusHeader must
    // match it. The code is written for each exception that gets this far, not just for
    // service-specific ones.
    binder_status_t result = AParcel_writeInt32(parcel, status->exception);
    if (result != STATUS_OK || status->exception == EX_NONE)
        return result;
    result = AParcel_writeString(parcel, status->message.c_str(),
                                 static_cast<int32_t>(status->message.size()));
    if (result != STATUS_OK)
        return result;
    return AParcel_writeInt32(parcel, status->serviceSpecific);
}

binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value) {
    return readValue(parcel, value);
}

binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value) {
    return readValue(parcel, value);
}

binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value) {
    return readValue(parcel, value);
}

binder_status_t AParcel_readBool(const AParcel* parcel, bool* value) {
    // Checked here because readValue is given the local word and would not notice a null `value`.
    if (value == nullptr)
        return STATUS_UNEXPECTED_NULL;
    int32_t word = 0;
    binder_status_t status = readValue(parcel, &word);
    if (status == STATUS_OK)
        *value = word != 0;
    return status;
}

// The allocator is asked for the length including the terminating zero, which it then gets.
binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator) {
    if (parcel == nullptr || allocator == nullptr)
        return STATUS_UNEXPECTED_NULL;
    ReadTransaction transaction(parcel);
    int32_t length = 0;
    binder_status_t status = parcel->read(&length, sizeof length);
    if (status != STATUS_OK)
        return status;
    char* buffer = nullptr;
    if (length == kNullLength) {
        // A null string is reported to the allocator as length -1, and no buffer is expected back.
        if (!allocator(stringData, kNullLength, &buffer))
            return STATUS_NO_MEMORY;
        return transaction.finish(STATUS_OK);
    }
    // The largest int32 would overflow in the `length + 1` passed to the allocator.
    if (length < 0 || length == std::numeric_limits<int32_t>::max())
        return STATUS_BAD_VALUE;
    const size_t size = static_cast<size_t>(length) + 1;
    const uint8_t* source = parcel->peek(size);
    if (source == nullptr)
        return STATUS_NOT_ENOUGH_DATA;
    // The byte after the text must be the zero the writer put there; without it the caller would
    // receive an unterminated string.
    if (source[length] != 0)
        return STATUS_BAD_VALUE;
    // An empty string still asks for 1 byte, so here, unlike with empty arrays, a null buffer is
    // always a failure.
    if (!allocator(stringData, length + 1, &buffer) || buffer == nullptr)
        return STATUS_NO_MEMORY;
    std::memcpy(buffer, source, size);
    parcel->skip(size);
    return transaction.finish(STATUS_OK);
}

binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator) {
    return readArray<int8_t>(parcel, arrayData, allocator);
}

binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int32ArrayAllocator allocator) {
    return readArray<int32_t>(parcel, arrayData, allocator);
}

binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
    if (parcel == nullptr || binder == nullptr)
        return STATUS_UNEXPECTED_NULL;
    ReadTransaction transaction(parcel);
    const AParcel::Object* object = nullptr;
    binder_status_t status = parcel->readObject(&object);
    if (status != STATUS_OK)
        return status;
    // The table holds both kinds of object, so an index can be valid and still lead to a
    // descriptor. The position then goes back, and the entry can be read as what it is.
    if (object != nullptr && object->binder == nullptr)
        return STATUS_BAD_TYPE;
    *binder = object != nullptr ? object->binder : nullptr;
    // The reader gets a strong reference of its own, to release itself; the parcel keeps its own
    // until it is cleared.
    AIBinder_incStrong(*binder);
    return transaction.finish(STATUS_OK);
}

binder_status_t AParcel_readParcelFileDescriptor(const AParcel* parcel, int* fd) {
    if (parcel == nullptr || fd == nullptr)
        return STATUS_UNEXPECTED_NULL;
    ReadTransaction transaction(parcel);
    const AParcel::Object* object = nullptr;
    binder_status_t status = parcel->readObject(&object);
    if (status != STATUS_OK)
        return status;
    if (object == nullptr) {
        *fd = -1;
        return transaction.finish(STATUS_OK);
    }
    if (object->fd < 0)
        return STATUS_BAD_TYPE;
    // The caller receives a duplicate to close, and the parcel's descriptor stays open until the
    // parcel is cleared, so the same entry can be read again.
    const int copy = ::fcntl(object->fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return -errno;
    *fd = copy;
    return transaction.finish(STATUS_OK);
}

binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
    if (parcel == nullptr || status == nullptr)
        return STATUS_UNEXPECTED_NULL;
    // Covers the whole header: if the message or the code fails to read, or the status cannot be
    // allocated, the position returns to the exception code.
    ReadTransaction transaction(parcel);
    int32_t exception = 0;
    binder_status_t result = parcel->read(&exception, sizeof exception);
    if (result != STATUS_OK)
        return result;
    if (exception == EX_NONE) {
        *status = AStatus_newOk();
        return transaction.finish(*status != nullptr ? STATUS_OK : STATUS_NO_MEMORY);
    }
    // A failed transaction is never written, so only the exceptions a stub can send are valid.
    if (exception < EX_PARCELABLE || exception > EX_SECURITY)
        return STATUS_BAD_VALUE;
    // Building the message string can throw, so the rest runs inside guarded(), and finish() is
    // called from within it.
    return guarded([&]() -> binder_status_t {
        std::string message;
        binder_status_t read = ndk::AParcel_readString(parcel, &message);
        int32_t code = 0;
        // The code is read whatever the exception, since the writer always sends it after the
        // message; it is used for service-specific errors alone.
        if (read == STATUS_OK)
            read = parcel->read(&code, sizeof code);
        if (read != STATUS_OK)
            return read;
        *status = exception == EX_SERVICE_SPECIFIC
                      ? AStatus_fromServiceSpecificErrorWithMessage(code, message.c_str())
                      : AStatus_fromExceptionCodeWithMessage(exception, message.c_str());
        return transaction.finish(*status != nullptr ? STATUS_OK : STATUS_NO_MEMORY);
    });
}

}  // extern "C"

namespace binder_host {

// Copies the bytes into a new parcel that the caller owns, with the position at 0. Its object
// table is empty, so an object index in the bytes is refused on reading unless it is the null one.
// Null data is accepted with size 0.
AParcel* newParcelFromBytes(const uint8_t* data, size_t size) {
    if ((data == nullptr && size > 0) || size > kMaxDataSize)
        return nullptr;
    // The scoped owner deletes the parcel if copying the bytes fails.
    ndk::ScopedAParcel parcel(AParcel_create());
    if (parcel.get() == nullptr || !parcel.get()->data.assign(data, size))
        return nullptr;
    return parcel.release();
}

}  // namespace binder_host
