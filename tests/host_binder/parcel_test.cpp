// Parcels: every value kind round trips, carried objects live as long as the parcel, and data
// no writer produced is refused without reading or allocating past what is there.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "EchoBinder.h"

namespace host_binder_test {
namespace {

// Checks parcels on their own, with no transaction between writer and reader. The tests write
// through the NDK's C calls and C++ wrappers, set the position back to 0 and read in the order
// written, since a read takes whatever lies at the current position. Data that no writer makes is
// built from raw words with newParcelFromBytes instead. Lifetimes are observed from outside the
// parcel: a pipe's read end hangs up once the last copy of its write end is closed, and the probe
// counts the echo binders destroyed.
struct Pipe {
    ndk::ScopedFileDescriptor readEnd;
    ndk::ScopedFileDescriptor writeEnd;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        readEnd.set(fds[0]);
        writeEnd.set(fds[1]);
    }
};

// True once no descriptor of the pipe's write end is open anywhere in the process.
bool writerGone(const Pipe& pipe) {
    // The timeout of 0 makes this a look, not a wait. An empty pipe with a writer left gives 0
    // ready descriptors and so false; poll reports POLLHUP without being asked for it.
    pollfd ready{pipe.readEnd.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLHUP) != 0;
}

// Device and inode together name a file, so two different descriptor numbers can be shown to lead
// to the same pipe. A descriptor that is not open makes fstat fail and gives false.
bool sameFile(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

TEST(Parcel, EveryKindOfValueReadsBackAsWritten) {
    EchoProbe probe;
    ndk::SpAIBinder binder = newEchoBinder(binder_host::kSelfPeer, &probe);
    Pipe pipe;
    // The length is spelled out, 4 + 1 + 3 = 8, because a std::string built from the bare literal
    // would stop at the zero and hold only "with".
    const std::string withNul("with\0nul", 8);
    // Three bytes are not a multiple of four, so this vector tests the padding that keeps later
    // values aligned.
    const std::vector<uint8_t> bytes = {1, 2, 255};
    const std::vector<int32_t> ints = {INT32_MIN, -1, 7};

    ndk::ScopedAParcel parcel(AParcel_create());
    AParcel* p = parcel.get();
    ASSERT_EQ(AParcel_writeInt32(p, -5), STATUS_OK);
    ASSERT_EQ(AParcel_writeUint32(p, UINT32_MAX), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt64(p, INT64_MIN), STATUS_OK);
    ASSERT_EQ(AParcel_writeBool(p, true), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeString(p, std::string()), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeString(p, withNul), STATUS_OK);
    // Null, written as length -1, is a different value from the empty string above; the read below
    // must tell them apart.
    ASSERT_EQ(AParcel_writeString(p, nullptr, -1), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(p, bytes), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(p, std::vector<uint8_t>()), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeVector(p, ints), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeNullableStrongBinder(p, nullptr), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeRequiredStrongBinder(p, binder), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeRequiredParcelFileDescriptor(p, pipe.readEnd), STATUS_OK);
    // Here -1 means no descriptor and is a legal value, unlike other negative numbers, which the
    // refused writes further down cover.
    ASSERT_EQ(AParcel_writeParcelFileDescriptor(p, -1), STATUS_OK);
    const int32_t size = AParcel_getDataSize(p);
    // Holds although 3 bytes and an 8 character string went in, so each value is padded to a whole
    // number of 4-byte words.
    EXPECT_EQ(size % 4, 0);
    EXPECT_EQ(AParcel_getDataPosition(p), size);

    ASSERT_EQ(AParcel_setDataPosition(p, 0), STATUS_OK);
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    bool flag = false;
    // Starts out non-empty so that reading the empty string has to overwrite it; the vector
    // holding 9, the binder and the descriptor 0 below are preset for the same reason.
    std::string empty = "x";
    std::string text;
    EXPECT_EQ(AParcel_readInt32(p, &i32), STATUS_OK);
    EXPECT_EQ(i32, -5);
    EXPECT_EQ(AParcel_readUint32(p, &u32), STATUS_OK);
    EXPECT_EQ(u32, UINT32_MAX);
    EXPECT_EQ(AParcel_readInt64(p, &i64), STATUS_OK);
    EXPECT_EQ(i64, INT64_MIN);
    EXPECT_EQ(AParcel_readBool(p, &flag), STATUS_OK);
    EXPECT_TRUE(flag);
    EXPECT_EQ(ndk::AParcel_readString(p, &empty), STATUS_OK);
    EXPECT_EQ(empty, "");
    EXPECT_EQ(ndk::AParcel_readString(p, &text), STATUS_OK);
    EXPECT_EQ(text, withNul);
    // A std::string cannot hold null, so the wrapper refuses it, but the position still moves past
    // the null: the vector reads that follow depend on that.
    EXPECT_EQ(ndk::AParcel_readString(p, &text), STATUS_UNEXPECTED_NULL);
    std::vector<uint8_t> readBytes;
    std::vector<uint8_t> readEmpty = {9};
    std::vector<int32_t> readInts;
    EXPECT_EQ(ndk::AParcel_readVector(p, &readBytes), STATUS_OK);
    EXPECT_EQ(readBytes, bytes);
    EXPECT_EQ(ndk::AParcel_readVector(p, &readEmpty), STATUS_OK);
    EXPECT_TRUE(readEmpty.empty());
    EXPECT_EQ(ndk::AParcel_readVector(p, &readInts), STATUS_OK);
    EXPECT_EQ(readInts, ints);
    ndk::SpAIBinder readBinder = binder;
    EXPECT_EQ(ndk::AParcel_readNullableStrongBinder(p, &readBinder), STATUS_OK);
    EXPECT_EQ(readBinder.get(), nullptr);
    EXPECT_EQ(ndk::AParcel_readRequiredStrongBinder(p, &readBinder), STATUS_OK);
    EXPECT_EQ(readBinder, binder);
    ndk::ScopedFileDescriptor readFd;
    EXPECT_EQ(ndk::AParcel_readRequiredParcelFileDescriptor(p, &readFd), STATUS_OK);
    // The reader gets a duplicate to close by itself: another number for the same pipe.
    EXPECT_NE(readFd.get(), pipe.readEnd.get());
    EXPECT_TRUE(sameFile(readFd.get(), pipe.readEnd.get()));
    int nullFd = 0;
    EXPECT_EQ(AParcel_readParcelFileDescriptor(p, &nullFd), STATUS_OK);
    EXPECT_EQ(nullFd, -1);
    // The reads together consumed exactly what was written, so one more finds nothing left.
    EXPECT_EQ(AParcel_getDataPosition(p), size);
    EXPECT_EQ(AParcel_readInt32(p, &i32), STATUS_NOT_ENOUGH_DATA);
}

TEST(Parcel, CarriedBindersAndDescriptorsLiveAsLongAsTheParcel) {
    EchoProbe probe;
    ndk::SpAIBinder binder = newEchoBinder(binder_host::kSelfPeer, &probe);
    Pipe pipe;
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), binder.get()), STATUS_OK);
    ASSERT_EQ(AParcel_writeParcelFileDescriptor(parcel.get(), pipe.writeEnd.get()), STATUS_OK);
    // From here the parcel's own reference and its own duplicate of the write end are the only
    // ones left. Had it merely kept the pointer and the number, the stub would be gone and the
    // pipe hung up.
    binder = nullptr;
    pipe.writeEnd.set(-1);
    EXPECT_EQ(probe.destroyed, 0);
    EXPECT_FALSE(writerGone(pipe));

    // Each read hands out a reference and a descriptor of the reader's own.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    ndk::SpAIBinder read;
    ASSERT_EQ(ndk::AParcel_readRequiredStrongBinder(parcel.get(), &read), STATUS_OK);
    ndk::ScopedFileDescriptor readFd;
    ASSERT_EQ(ndk::AParcel_readRequiredParcelFileDescriptor(parcel.get(), &readFd), STATUS_OK);
    // Closed before the parcel goes, so that the hang-up checked below depends on the parcel
    // closing its own copy.
    readFd.set(-1);
    parcel.set(nullptr);
    // The reference read out keeps the stub alive after the parcel that carried it is gone.
    EXPECT_EQ(probe.destroyed, 0);
    EXPECT_TRUE(writerGone(pipe));
    read = nullptr;
    EXPECT_EQ(probe.destroyed, 1);
}

TEST(Parcel, StatusHeadersCarryWhatAStubSends) {
    struct Case {
        const char* name;
        ndk::ScopedAStatus status;
    };
    Case cases[] = {
        {"ok", ndk::ScopedAStatus::ok()},
        {"exception", ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "why")},
        {"service specific",
         ndk::ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(-9, "busy"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(AParcel_writeStatusHeader(parcel.get(), c.status.get()), STATUS_OK);
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        ndk::ScopedAStatus read;
        ASSERT_EQ(AParcel_readStatusHeader(parcel.get(), read.getR()), STATUS_OK);
        EXPECT_EQ(read.getExceptionCode(), c.status.getExceptionCode());
        EXPECT_EQ(read.getServiceSpecificError(), c.status.getServiceSpecificError());
        EXPECT_STREQ(read.getMessage(), c.status.getMessage());
        // The reader must stop exactly where the header ends, or a reply's values after it would
        // be read from the wrong place.
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), AParcel_getDataSize(parcel.get()));
    }

    // A failed transaction is not an answer: it becomes the result of the transaction.
    ndk::ScopedAParcel parcel(AParcel_create());
    EXPECT_EQ(AParcel_writeStatusHeader(parcel.get(),
                                        ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT).get()),
              STATUS_DEAD_OBJECT);
    // Not even the exception code was written before the refusal, so nothing half made is left to
    // send.
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0);
}

// Names the read a table case wants, so that cases can stay plain data; readWith turns it into the
// call. The Ndk entries go through the C++ wrappers, which refuse null where the C calls accept
// it.
enum class Reader {
    Int32,
    Int64,
    String,
    ByteArray,
    Int32Array,
    Binder,
    FileDescriptor,
    StatusHeader,
    NdkString,
    NdkByteVector,
};

// Counts what the parcel asks for, so a refused read can be shown to have allocated nothing.
struct Allocations {
    int calls = 0;
    // Words rather than bytes, so the buffer is aligned for each T used here. One word per element
    // is always enough: 5 chars get 20 bytes, 5 int32 get the 20 they need.
    std::vector<int32_t> storage;

    // Static because the parcel takes a plain function and hands back the pointer given with it,
    // here the Allocations itself. A length of 0 or -1 is accepted without touching the buffer
    // pointer.
    template <typename T>
    static bool allocate(void* data, int32_t length, T** buffer) {
        auto* self = static_cast<Allocations*>(data);
        self->calls++;
        if (length > 0) {
            self->storage.resize(static_cast<size_t>(length));
            *buffer = reinterpret_cast<T*>(self->storage.data());
        }
        return true;
    }
};

// Returns only the status; values read are dropped, and the scoped wrappers release a binder,
// descriptor or status that did come out. Only the string and array calls of the C interface are
// given the allocations, so the count speaks for those three.
binder_status_t readWith(Reader reader, const AParcel* p, Allocations* allocations) {
    switch (reader) {
        case Reader::Int32: {
            int32_t v;
            return AParcel_readInt32(p, &v);
        }
        case Reader::Int64: {
            int64_t v;
            return AParcel_readInt64(p, &v);
        }
        case Reader::String:
            return AParcel_readString(p, allocations, Allocations::allocate<char>);
        case Reader::ByteArray:
            return AParcel_readByteArray(p, allocations, Allocations::allocate<int8_t>);
        case Reader::Int32Array:
            return AParcel_readInt32Array(p, allocations, Allocations::allocate<int32_t>);
        case Reader::Binder: {
            ndk::SpAIBinder binder;
            return AParcel_readStrongBinder(p, binder.getR());
        }
        case Reader::FileDescriptor: {
            ndk::ScopedFileDescriptor fd;
            return AParcel_readParcelFileDescriptor(p, fd.getR());
        }
        case Reader::StatusHeader: {
            ndk::ScopedAStatus status;
            return AParcel_readStatusHeader(p, status.getR());
        }
        case Reader::NdkString: {
            std::string s;
            return ndk::AParcel_readString(p, &s);
        }
        case Reader::NdkByteVector: {
            std::vector<uint8_t> v;
            return ndk::AParcel_readVector(p, &v);
        }
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return STATUS_UNKNOWN_ERROR;
}

TEST(Parcel, HostileDataIsRefusedWithoutReadingOrAllocatingPastIt) {
    struct Case {
        const char* name;
        std::vector<int32_t> words;
        Reader reader;
        binder_status_t status;
    };
    // Each list is the parcel's whole content in 32-bit words. {9, 0x61616161} claims 9 characters
    // where 4 bytes follow. {4, 0x64636261, 0x68676665} is, on a little-endian machine, length 4,
    // "abcd", and then 'e' where the closing zero belongs. A count of 0x40000001 int32 needs
    // 0x100000004 bytes, which cut to 32 bits is 4, just what is there, so the size must be worked
    // out in a wider type or checked by division.
    const Case cases[] = {
        {"int32 from nothing", {}, Reader::Int32, STATUS_NOT_ENOUGH_DATA},
        {"int64 from half of one", {1}, Reader::Int64, STATUS_NOT_ENOUGH_DATA},
        {"string without a length", {}, Reader::String, STATUS_NOT_ENOUGH_DATA},
        {"string length below -1", {-2}, Reader::String, STATUS_BAD_VALUE},
        {"string of the largest length", {INT32_MAX, 0}, Reader::String, STATUS_BAD_VALUE},
        {"string longer than the data", {9, 0x61616161}, Reader::String, STATUS_NOT_ENOUGH_DATA},
        {"string without its zero", {4, 0x64636261, 0x68676665}, Reader::String, STATUS_BAD_VALUE},
        {"byte array length below -1", {-5}, Reader::ByteArray, STATUS_BAD_VALUE},
        {"byte array of the largest length",
         {INT32_MAX},
         Reader::ByteArray,
         STATUS_NOT_ENOUGH_DATA},
        {"byte array longer than the data", {5, 0}, Reader::ByteArray, STATUS_NOT_ENOUGH_DATA},
        {"int32 array whose byte size wraps",
         {0x40000001, 0},
         Reader::Int32Array,
         STATUS_NOT_ENOUGH_DATA},
        {"binder index without objects", {0}, Reader::Binder, STATUS_BAD_VALUE},
        {"negative binder index", {-7}, Reader::Binder, STATUS_BAD_VALUE},
        {"descriptor index without objects", {3}, Reader::FileDescriptor, STATUS_BAD_VALUE},
        {"status of a failed transaction",
         {EX_TRANSACTION_FAILED, 0, 0, 0},
         Reader::StatusHeader,
         STATUS_BAD_VALUE},
        {"status of an unknown exception", {12345}, Reader::StatusHeader, STATUS_BAD_VALUE},
        {"status without its message",
         {EX_ILLEGAL_STATE},
         Reader::StatusHeader,
         STATUS_NOT_ENOUGH_DATA},
        {"status without its code",
         {EX_ILLEGAL_STATE, 0, 0},
         Reader::StatusHeader,
         STATUS_NOT_ENOUGH_DATA},
        {"null where a string must be", {-1}, Reader::NdkString, STATUS_UNEXPECTED_NULL},
        {"null where a vector must be", {-1}, Reader::NdkByteVector, STATUS_UNEXPECTED_NULL},
        {"byte vector length below -1", {-5}, Reader::NdkByteVector, STATUS_BAD_VALUE},
        {"byte vector longer than the data", {5, 0}, Reader::NdkByteVector, STATUS_NOT_ENOUGH_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(c.words.size() * sizeof(int32_t));
        // An empty vector may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (!bytes.empty())
            std::memcpy(bytes.data(), c.words.data(), bytes.size());
        ndk::ScopedAParcel parcel(binder_host::newParcelFromBytes(bytes.data(), bytes.size()));
        ASSERT_NE(parcel.get(), nullptr);
        Allocations allocations;
        EXPECT_EQ(readWith(c.reader, parcel.get(), &allocations), c.status);
        // A length must be checked against the data present before the allocator is called;
        // otherwise four bytes could ask for two gigabytes.
        EXPECT_EQ(allocations.calls, 0);
        // The wrappers are left out of the position check: a null is a complete value to the call
        // beneath them, so its word has been consumed by the time the wrapper refuses it.
        const bool readsANull = c.reader == Reader::NdkString || c.reader == Reader::NdkByteVector;
        if (!readsANull) {
            EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);
        }
    }
    // Null with a length is refused, while the empty case above must still get a parcel from 0
    // bytes.
    EXPECT_EQ(binder_host::newParcelFromBytes(nullptr, 4), nullptr);
}

TEST(Parcel, ObjectsReadOnlyAsTheKindTheyAre) {
    EchoProbe probe;
    ndk::SpAIBinder binder = newEchoBinder(binder_host::kSelfPeer, &probe);
    Pipe pipe;
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), binder.get()), STATUS_OK);
    ASSERT_EQ(AParcel_writeParcelFileDescriptor(parcel.get(), pipe.readEnd.get()), STATUS_OK);

    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    ndk::ScopedFileDescriptor fd;
    EXPECT_EQ(AParcel_readParcelFileDescriptor(parcel.get(), fd.getR()), STATUS_BAD_TYPE);
    // An object takes one 4-byte word in the data, so the descriptor written second starts at 4.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 4), STATUS_OK);
    ndk::SpAIBinder read;
    EXPECT_EQ(AParcel_readStrongBinder(parcel.get(), read.getR()), STATUS_BAD_TYPE);
    // Neither refused read may leave something in its output that the caller would then own.
    EXPECT_EQ(read.get(), nullptr);
    EXPECT_EQ(fd.get(), -1);
}

TEST(Parcel, RefusedWritesAndPositionsLeaveItUnchanged) {
    Pipe pipe;
    // Duplicating and closing gives a number known not to be open. It stays so only while nothing
    // opens a descriptor before the case that uses it, as the lowest free number is handed out
    // first.
    const int closedFd = ::dup(pipe.readEnd.get());
    ::close(closedFd);
    const int8_t someBytes[] = {1, 2};
    const int32_t someInts[] = {1, 2};
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture; what they need comes in
        // as arguments.
        binder_status_t (*write)(AParcel*, int closedFd, const int8_t*, const int32_t*);
        binder_status_t status;
    };
    const Case cases[] = {
        {"string without text but a length",
         [](AParcel* p, int, const int8_t*, const int32_t*) {
             return AParcel_writeString(p, nullptr, 3);
         },
         STATUS_BAD_VALUE},
        {"string of negative length",
         [](AParcel* p, int, const int8_t*, const int32_t*) {
             return AParcel_writeString(p, "a", -2);
         },
         STATUS_BAD_VALUE},
        {"byte array without bytes",
         [](AParcel* p, int, const int8_t*, const int32_t*) {
             return AParcel_writeByteArray(p, nullptr, 2);
         },
         STATUS_UNEXPECTED_NULL},
        {"byte array of length below -1",
         [](AParcel* p, int, const int8_t* bytes, const int32_t*) {
             return AParcel_writeByteArray(p, bytes, -3);
         },
         STATUS_BAD_VALUE},
        {"int32 array of length below -1",
         [](AParcel* p, int, const int8_t*, const int32_t* ints) {
             return AParcel_writeInt32Array(p, ints, -3);
         },
         STATUS_BAD_VALUE},
        {"negative descriptor",
         [](AParcel* p, int, const int8_t*, const int32_t*) {
             return AParcel_writeParcelFileDescriptor(p, -7);
         },
         STATUS_BAD_VALUE},
        {"closed descriptor",
         [](AParcel* p, int fd, const int8_t*, const int32_t*) {
             // The parcel duplicates the descriptor while writing, so a closed one is found here
             // and not later by the reader.
             return AParcel_writeParcelFileDescriptor(p, fd);
         },
         STATUS_BAD_VALUE},
        {"required binder missing",
         [](AParcel* p, int, const int8_t*, const int32_t*) {
             return ndk::AParcel_writeRequiredStrongBinder(p, nullptr);
         },
         STATUS_UNEXPECTED_NULL},
        {"required descriptor missing",
         [](AParcel* p, int, const int8_t*, const int32_t*) {
             // A default ScopedFileDescriptor holds -1, which the C call would write as null; the
             // refusal comes from the wrapper.
             return ndk::AParcel_writeRequiredParcelFileDescriptor(p, ndk::ScopedFileDescriptor());
         },
         STATUS_UNEXPECTED_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::ScopedAParcel parcel(AParcel_create());
        EXPECT_EQ(c.write(parcel.get(), closedFd, someBytes, someInts), c.status);
        // A refused write must not leave its length word behind, or the next reader would take it
        // for a value.
        EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0);
    }

    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 1), STATUS_OK);
    EXPECT_EQ(AParcel_setDataPosition(parcel.get(), -1), STATUS_BAD_VALUE);
    // One int32 makes 4 bytes, so 0 to 4 are valid positions, the end included, and 5 is the first
    // beyond it.
    EXPECT_EQ(AParcel_setDataPosition(parcel.get(), 5), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 4);
}

}  // namespace
}  // namespace host_binder_test

namespace host_binder_test {
namespace {

// Parcels are reused across calls on a thread: one handed out again carries nothing of the
// call before it, whether that left data, binders or descriptors in it.
TEST(Parcel, AReusedParcelStartsEmpty) {
    EchoProbe probe;
    Pipe pipe;
    for (int round = 0; round < 8; ++round) {
        AParcel* used = AParcel_create();
        ASSERT_EQ(ndk::AParcel_writeString(used, std::string(300, 'x')), STATUS_OK);
        // The temporary binder dies with this statement, leaving the parcel with the last
        // reference. Deleting the parcel must then destroy the stub, even if the parcel itself is
        // kept for reuse.
        ASSERT_EQ(
            AParcel_writeStrongBinder(used, newEchoBinder(binder_host::kSelfPeer, &probe).get()),
            STATUS_OK);
        ASSERT_EQ(AParcel_writeParcelFileDescriptor(used, pipe.writeEnd.get()), STATUS_OK);
        AParcel_delete(used);
    }
    // One stub for each of the 8 rounds: none waits in a kept parcel for its next use.
    EXPECT_EQ(probe.destroyed, 8);
    // The test's own write end goes last, so a hang-up now proves that all 8 duplicates were
    // closed with their parcels.
    pipe.writeEnd.set(-1);
    EXPECT_TRUE(writerGone(pipe));

    AParcel* fresh = AParcel_create();
    EXPECT_EQ(AParcel_getDataSize(fresh), 0);
    EXPECT_EQ(AParcel_getDataPosition(fresh), 0);
    int32_t value = 0;
    // Any failure will do; what matters is that neither the old string nor the old binder can be
    // read.
    EXPECT_NE(AParcel_readInt32(fresh, &value), STATUS_OK);
    AIBinder* binder = nullptr;
    EXPECT_NE(AParcel_readStrongBinder(fresh, &binder), STATUS_OK);
    EXPECT_EQ(binder, nullptr);
    AParcel_delete(fresh);
}

}  // namespace
}  // namespace host_binder_test
