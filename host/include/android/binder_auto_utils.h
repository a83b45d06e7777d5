// Owning wrappers for the binder C handles.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace ndk {

// One strong reference to a binder.
class SpAIBinder {
public:
    SpAIBinder() = default;
    // Adopts a reference the caller already owns.
    explicit SpAIBinder(AIBinder* binder) : mBinder(binder) {}
    // Not explicit, so nullptr can be passed or returned where an SpAIBinder is expected.
    SpAIBinder(std::nullptr_t) {}
    // A copy takes a strong reference of its own, so both wrappers can release independently.
    SpAIBinder(const SpAIBinder& other) : mBinder(other.mBinder) {
        if (mBinder != nullptr) AIBinder_incStrong(mBinder);
    }
    SpAIBinder(SpAIBinder&& other) noexcept : mBinder(std::exchange(other.mBinder, nullptr)) {}
    SpAIBinder& operator=(const SpAIBinder& other) {
        if (this != &other) {
            // The new reference is taken before set drops the old one. If two wrappers hold the
            // same binder with a count of 2, it goes to 3 and back to 2, and never reaches zero on
            // the way.
            if (other.mBinder != nullptr) AIBinder_incStrong(other.mBinder);
            set(other.mBinder);
        }
        return *this;
    }
    SpAIBinder& operator=(SpAIBinder&& other) noexcept {
        if (this != &other) set(std::exchange(other.mBinder, nullptr));
        return *this;
    }
    ~SpAIBinder() { set(nullptr); }

    AIBinder* get() const { return mBinder; }
    // Drops the held reference and adopts the given one.
    void set(AIBinder* binder) {
        // The member is replaced before the old reference is dropped, so code run by the binder's
        // destruction already sees the new value here.
        AIBinder* old = std::exchange(mBinder, binder);
        if (old != nullptr) AIBinder_decStrong(old);
    }
    // Hands the reference to the caller, who must then drop it with AIBinder_decStrong.
    AIBinder* release() { return std::exchange(mBinder, nullptr); }
    // For C functions that write a binder out. A write through this pointer does not drop a
    // reference already held, so the wrapper should be empty first.
    AIBinder** getR() { return &mBinder; }

    // Compares identity: two wrappers are equal when they hold the same AIBinder pointer.
    bool operator==(const SpAIBinder& rhs) const { return mBinder == rhs.mBinder; }
    bool operator!=(const SpAIBinder& rhs) const { return mBinder != rhs.mBinder; }

private:
    AIBinder* mBinder = nullptr;
};

namespace impl {

// Owns a handle of type T and releases it with Destroy.
template <typename T, void (*Destroy)(T), T Default>
class ScopedAResource {
public:
    ScopedAResource() = default;
    explicit ScopedAResource(T t) : mT(t) {}
    ScopedAResource(const ScopedAResource&) = delete;
    ScopedAResource& operator=(const ScopedAResource&) = delete;
    // The source is left at Default, so its destructor releases nothing.
    ScopedAResource(ScopedAResource&& other) noexcept : mT(std::exchange(other.mT, Default)) {}
    ScopedAResource& operator=(ScopedAResource&& other) noexcept {
        if (this != &other) set(std::exchange(other.mT, Default));
        return *this;
    }
    ~ScopedAResource() { set(Default); }

    T get() const { return mT; }
    // Writing through this pointer bypasses Destroy, so a handle already held would leak.
    T* getR() { return &mT; }
    // Takes ownership of t and destroys the previous handle. Do not pass the value already held:
    // it would be destroyed while still stored.
    void set(T t) {
        T old = std::exchange(mT, t);
        if (old != Default) Destroy(old);
    }
    // Gives up ownership without calling Destroy; the caller must release the handle.
    T release() { return std::exchange(mT, Default); }

private:
    T mT = Default;
};

}  // namespace impl

class ScopedAParcel : public impl::ScopedAResource<AParcel*, AParcel_delete, nullptr> {
public:
    ScopedAParcel() = default;
    explicit ScopedAParcel(AParcel* p) : ScopedAResource(p) {}
};

// A transport status; absent (null) counts as not OK.
class ScopedAStatus : public impl::ScopedAResource<AStatus*, AStatus_delete, nullptr> {
public:
    ScopedAStatus() = default;
    explicit ScopedAStatus(AStatus* a) : ScopedAResource(a) {}
    ScopedAStatus(ScopedAStatus&&) = default;
    ScopedAStatus& operator=(ScopedAStatus&&) = default;

    // A default-constructed or moved-from status holds null, so it reads as a failure until a real
    // status is assigned.
    bool isOk() const { return get() != nullptr && AStatus_isOk(get()); }
    binder_exception_t getExceptionCode() const { return AStatus_getExceptionCode(get()); }
    int32_t getServiceSpecificError() const { return AStatus_getServiceSpecificError(get()); }
    binder_status_t getStatus() const { return AStatus_getStatus(get()); }
    const char* getMessage() const { return AStatus_getMessage(get()); }
    std::string getDescription() const {
        const char* d = AStatus_getDescription(get());
        // The text is copied before the C string is freed on the next line, and a null description
        // becomes an empty string.
        std::string out = d != nullptr ? d : "";
        AStatus_deleteDescription(d);
        return out;
    }

    // Each factory allocates a new AStatus, which the returned wrapper owns and deletes.
    static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
    static ScopedAStatus fromExceptionCode(binder_exception_t e) {
        return ScopedAStatus(AStatus_fromExceptionCode(e));
    }
    static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t e, const char* m) {
        return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(e, m));
    }
    static ScopedAStatus fromServiceSpecificError(int32_t e) {
        return ScopedAStatus(AStatus_fromServiceSpecificError(e));
    }
    static ScopedAStatus fromStatus(binder_status_t s) {
        return ScopedAStatus(AStatus_fromStatus(s));
    }
};

// Deleting the recipient unlinks every link made through it, so it must be kept for as long as
// death notices are wanted.
class ScopedAIBinder_DeathRecipient
    : public impl::ScopedAResource<AIBinder_DeathRecipient*, AIBinder_DeathRecipient_delete,
                                   nullptr> {
public:
    ScopedAIBinder_DeathRecipient() = default;
    explicit ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient* a) : ScopedAResource(a) {}
};

class ScopedAIBinder_Weak
    : public impl::ScopedAResource<AIBinder_Weak*, AIBinder_Weak_delete, nullptr> {
public:
    ScopedAIBinder_Weak() = default;
    explicit ScopedAIBinder_Weak(AIBinder_Weak* a) : ScopedAResource(a) {}
    // The promoted reference is already the caller's, so it is adopted without another increment.
    // The result holds null once the binder is gone; check it before use.
    SpAIBinder promote() const { return SpAIBinder(AIBinder_Weak_promote(get())); }
};

namespace impl {
// Wraps close because Destroy must be a function returning void, while close returns int.
inline void closeFd(int fd) { ::close(fd); }
}  // namespace impl

// Owns a file descriptor and closes it.
class ScopedFileDescriptor : public impl::ScopedAResource<int, impl::closeFd, -1> {
public:
    ScopedFileDescriptor() = default;
    explicit ScopedFileDescriptor(int fd) : ScopedAResource(fd) {}
    // The duplicate is a new descriptor with its own lifetime. An empty wrapper gives an empty
    // one, and a failed dup returns -1, which also reads as empty.
    ScopedFileDescriptor dup() const {
        return ScopedFileDescriptor(get() >= 0 ? ::dup(get()) : -1);
    }
    // Compares descriptor numbers, so a dup of a valid descriptor is not equal to its source,
    // though both refer to the same open file.
    bool operator==(const ScopedFileDescriptor& rhs) const { return get() == rhs.get(); }
    bool operator!=(const ScopedFileDescriptor& rhs) const { return get() != rhs.get(); }
};

}  // namespace ndk
