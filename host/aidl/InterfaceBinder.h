// Turning binders into interface objects and back, the same way for both interfaces.
#pragma once

#include <memory>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

namespace aidl_support {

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

}  // namespace aidl_support
