// What every stub does the same way, whatever its interface: the guarded entry from the
// transport, the interface's version and hash, and making its binder.
#pragma once

#include <memory>
#include <string>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>

#include "Transaction.h"

namespace aidl_support {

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

}  // namespace aidl_support
