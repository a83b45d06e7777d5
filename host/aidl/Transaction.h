// The two halves of one call: the proxy's transaction and the stub's reply.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace aidl_support {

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

}  // namespace aidl_support
