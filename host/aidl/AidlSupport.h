// What the interface code shares, whatever its interface or parcelable: the two halves of a
// call, the binder classes, turning binders into interface objects, field encodings, the
// parcelables' size prefix, the stubs' common entry and the toString forms.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>

namespace aidl_support {

// The two halves of one call: the proxy's transaction and the stub's reply.
// Marshals the arguments, transacts, and on an OK reply status unmarshals the results. Any
// transport or parcel failure becomes a status carrying that code.
template <typename WriteArgs, typename ReadResults>
::ndk::ScopedAStatus transact(const ::ndk::SpAIBinder& binder, transaction_code_t code,
                              WriteArgs&& writeArgs, ReadResults&& readResults) {
    ::ndk::ScopedAParcel in;
    binder_status_t status = AIBinder_prepareTransaction(binder.get(), in.getR());
    if (status != STATUS_OK)
        return ::ndk::ScopedAStatus::fromStatus(status);
    status = writeArgs(in.get());
    if (status != STATUS_OK)
        return ::ndk::ScopedAStatus::fromStatus(status);

    ::ndk::ScopedAParcel out;
    status = AIBinder_transact(binder.get(), code, in.getR(), out.getR(), 0);
    if (status != STATUS_OK)
        return ::ndk::ScopedAStatus::fromStatus(status);

    ::ndk::ScopedAStatus reply;
    status = AParcel_readStatusHeader(out.get(), reply.getR());
    if (status != STATUS_OK)
        return ::ndk::ScopedAStatus::fromStatus(status);
    if (!reply.isOk())
        return reply;
    status = readResults(out.get());
    if (status != STATUS_OK)
        return ::ndk::ScopedAStatus::fromStatus(status);
    return reply;
}

// For calls that take no arguments.
inline binder_status_t noParcelArgs(AParcel*) {
    return STATUS_OK;
}

// Writes the implementation's status and, only when it is OK, the results.
template <typename WriteResults>
binder_status_t reply(AParcel* out, const ::ndk::ScopedAStatus& status,
                      WriteResults&& writeResults) {
    // An implementation that returned no status at all gave no answer to send.
    if (status.get() == nullptr)
        return STATUS_UNEXPECTED_NULL;
    binder_status_t written = AParcel_writeStatusHeader(out, status.get());
    if (written != STATUS_OK || !status.isOk())
        return written;
    return writeResults(out);
}

// The binder classes of the two interfaces, shared by fromBinder and the stubs.
const AIBinder_Class* audioRemoteConnectClass();
const AIBinder_Class* audioRemoteConnectCallbackClass();

// Values a proxy asks the remote side for once and then keeps.
// `fetch(T*)` asks the remote side; only an OK answer is kept, so a failed call is retried.
template <typename T, typename Fetch>
::ndk::ScopedAStatus cachedOrFetch(std::mutex& mutex, T& cache, const T& unset, T* out,
                                   Fetch&& fetch) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (cache != unset) {
            *out = cache;
            return ::ndk::ScopedAStatus::ok();
        }
    }
    T value{};
    ::ndk::ScopedAStatus status = fetch(&value);
    if (status.isOk()) {
        std::lock_guard<std::mutex> guard(mutex);
        cache = value;
        *out = value;
    }
    return status;
}

// Turning binders into interface objects and back, the same way for both interfaces.
// The local object only when the binder is this peer's own and was made by this interface's
// stub; a binder of another peer is always reached through a proxy, even in this process.
template <typename Interface, typename Proxy>
std::shared_ptr<Interface> interfaceFromBinder(const ::ndk::SpAIBinder& binder,
                                               const AIBinder_Class* clazz) {
    AIBinder* raw = binder.get();
    if (raw == nullptr || !AIBinder_associateClass(raw, clazz))
        return nullptr;
    if (!AIBinder_isRemote(raw) && AIBinder_getClass(raw) == clazz) {
        std::shared_ptr<::ndk::ICInterface> local = ::ndk::ICInterface::getLocalInterface(raw);
        if (local != nullptr)
            return std::static_pointer_cast<Interface>(local);
    }
    return ::ndk::SharedRefBase::make<Proxy>(binder);
}

template <typename Interface>
binder_status_t writeInterface(AParcel* parcel, const std::shared_ptr<Interface>& instance) {
    ::ndk::SpAIBinder binder = instance != nullptr ? instance->asBinder() : nullptr;
    return ::ndk::AParcel_writeNullableStrongBinder(parcel, binder);
}

template <typename Interface>
binder_status_t readInterface(const AParcel* parcel, std::shared_ptr<Interface>* instance) {
    ::ndk::SpAIBinder binder;
    binder_status_t status = ::ndk::AParcel_readNullableStrongBinder(parcel, &binder);
    if (status != STATUS_OK)
        return status;
    *instance = Interface::fromBinder(binder);
    return STATUS_OK;
}

// Field encodings shared by the parcelables and the stubs and proxies.
// A parcelable in an argument, result or field: a non-null marker, then the record.
template <typename Parcelable>
binder_status_t writeParcelable(AParcel* parcel, const Parcelable& value) {
    binder_status_t status = AParcel_writeInt32(parcel, 1);
    if (status != STATUS_OK)
        return status;
    return value.writeToParcel(parcel);
}

// Leaves *value untouched unless the whole record was read.
template <typename Parcelable>
binder_status_t readParcelable(const AParcel* parcel, Parcelable* value) {
    int32_t present = 0;
    binder_status_t status = AParcel_readInt32(parcel, &present);
    if (status != STATUS_OK)
        return status;
    if (present == 0)
        return STATUS_UNEXPECTED_NULL;
    Parcelable read;
    status = read.readFromParcel(parcel);
    if (status == STATUS_OK)
        *value = std::move(read);
    return status;
}

binder_status_t writeFileDescriptors(AParcel* parcel,
                                     const std::vector<ndk::ScopedFileDescriptor>& fds);
// Refuses a count the parcel cannot hold before reading any descriptor.
binder_status_t readFileDescriptors(const AParcel* parcel,
                                    std::vector<ndk::ScopedFileDescriptor>* fds);

// The size prefix every parcelable carries, so that a reader built from an older or newer
// declaration can skip fields it does not know and never reads past the record.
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

// What every stub does the same way, whatever its interface: the guarded entry from the
// transport, the interface's version and hash, and making its binder.
// Entered from the binder transport: nothing may escape into it.
template <typename Stub, typename Dispatch>
binder_status_t guardedTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                AParcel* out, Dispatch dispatch) {
    try {
        auto impl = std::static_pointer_cast<Stub>(::ndk::ICInterface::getLocalInterface(binder));
        if (impl == nullptr)
            return STATUS_UNEXPECTED_NULL;
        return dispatch(*impl, code, in, out);
    } catch (...) {
        return STATUS_UNKNOWN_ERROR;
    }
}

// The two calls every interface answers alike; STATUS_UNKNOWN_TRANSACTION for any other code.
template <typename Interface>
binder_status_t replyInterfaceInfo(Interface& impl, transaction_code_t code, AParcel* out) {
    switch (code) {
        case Interface::TRANSACTION_getInterfaceVersion: {
            int32_t version = 0;
            ::ndk::ScopedAStatus call = impl.getInterfaceVersion(&version);
            return reply(out, call, [&](AParcel* p) { return AParcel_writeInt32(p, version); });
        }
        case Interface::TRANSACTION_getInterfaceHash: {
            std::string hash;
            ::ndk::ScopedAStatus call = impl.getInterfaceHash(&hash);
            return reply(out, call,
                         [&](AParcel* p) { return ::ndk::AParcel_writeString(p, hash); });
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

template <typename Interface>
::ndk::ScopedAStatus localVersion(int32_t* out) {
    if (out == nullptr)
        return ::ndk::ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
    *out = Interface::version;
    return ::ndk::ScopedAStatus::ok();
}

template <typename Interface>
::ndk::ScopedAStatus localHash(std::string* out) {
    if (out == nullptr)
        return ::ndk::ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
    *out = Interface::hash;
    return ::ndk::ScopedAStatus::ok();
}

// The class's onCreate takes the object as an ICInterface. Both interfaces are
// @VintfStability, so their binders carry that mark: the service manager then publishes one
// only under an instance that a VINTF manifest declares.
inline ::ndk::SpAIBinder newLocalBinder(::ndk::ICInterface* self, const AIBinder_Class* clazz) {
    AIBinder* binder = AIBinder_new(clazz, static_cast<void*>(self));
    if (binder != nullptr)
        AIBinder_markVintfStability(binder);
    return ::ndk::SpAIBinder(binder);
}

// Text forms of field values for the parcelables' toString().
// "[a, b, c]" with each element rendered by `render`.
template <typename T, typename Render>
std::string listToString(const std::vector<T>& values, Render&& render) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += render(values[i]);
    }
    return out + "]";
}

}  // namespace aidl_support
