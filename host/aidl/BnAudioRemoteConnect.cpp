#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnect.h>

#include <android/binder_parcel_utils.h>

#include "InterfaceClasses.h"
#include "ParcelFields.h"
#include "Transaction.h"

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {
namespace {

using aidl_support::reply;
using aidl_support::writeParcelable;

binder_status_t dispatch(BnAudioRemoteConnect& impl, transaction_code_t code, const AParcel* in,
                         AParcel* out) {
    switch (code) {
        case IAudioRemoteConnect::TRANSACTION_registerSessionCallback: {
            std::shared_ptr<IAudioRemoteConnectCallback> callback;
            binder_status_t status = IAudioRemoteConnectCallback::readFromParcel(in, &callback);
            if (status != STATUS_OK)
                return status;
            OptResult result;
            ::ndk::ScopedAStatus call = impl.registerSessionCallback(callback, &result);
            return reply(out, call, [&](AParcel* p) { return writeParcelable(p, result); });
        }
        case IAudioRemoteConnect::TRANSACTION_unRegisterSessionCallback: {
            OptResult result;
            ::ndk::ScopedAStatus call = impl.unRegisterSessionCallback(&result);
            return reply(out, call, [&](AParcel* p) { return writeParcelable(p, result); });
        }
        case IAudioRemoteConnect::TRANSACTION_postMsg: {
            int32_t keyCode = 0;
            std::string msgData;
            binder_status_t status = AParcel_readInt32(in, &keyCode);
            if (status == STATUS_OK)
                status = ::ndk::AParcel_readString(in, &msgData);
            if (status != STATUS_OK)
                return status;
            OptResult result;
            ::ndk::ScopedAStatus call = impl.postMsg(keyCode, msgData, &result);
            return reply(out, call, [&](AParcel* p) { return writeParcelable(p, result); });
        }
        case IAudioRemoteConnect::TRANSACTION_getInterfaceVersion: {
            int32_t version = 0;
            ::ndk::ScopedAStatus call = impl.getInterfaceVersion(&version);
            return reply(out, call, [&](AParcel* p) { return AParcel_writeInt32(p, version); });
        }
        case IAudioRemoteConnect::TRANSACTION_getInterfaceHash: {
            std::string hash;
            ::ndk::ScopedAStatus call = impl.getInterfaceHash(&hash);
            return reply(out, call,
                         [&](AParcel* p) { return ::ndk::AParcel_writeString(p, hash); });
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// Entered from the binder transport: nothing may escape into it.
binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    try {
        auto impl = std::static_pointer_cast<BnAudioRemoteConnect>(
            ::ndk::ICInterface::getLocalInterface(binder));
        if (impl == nullptr)
            return STATUS_UNEXPECTED_NULL;
        return dispatch(*impl, code, in, out);
    } catch (...) {
        return STATUS_UNKNOWN_ERROR;
    }
}

}  // namespace

BnAudioRemoteConnect::BnAudioRemoteConnect() = default;
BnAudioRemoteConnect::~BnAudioRemoteConnect() = default;

::ndk::ScopedAStatus BnAudioRemoteConnect::getInterfaceVersion(int32_t* _aidl_return) {
    if (_aidl_return == nullptr)
        return ::ndk::ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
    *_aidl_return = IAudioRemoteConnect::version;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus BnAudioRemoteConnect::getInterfaceHash(std::string* _aidl_return) {
    if (_aidl_return == nullptr)
        return ::ndk::ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
    *_aidl_return = IAudioRemoteConnect::hash;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::SpAIBinder BnAudioRemoteConnect::createBinder() {
    // The class's onCreate takes the object as an ICInterface.
    void* self = static_cast<::ndk::ICInterface*>(this);
    return ::ndk::SpAIBinder(AIBinder_new(aidl_support::audioRemoteConnectClass(), self));
}

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl

namespace aidl_support {

const AIBinder_Class* audioRemoteConnectClass() {
    static const AIBinder_Class* const clazz = ::ndk::ICInterface::defineClass(
        ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect::descriptor,
        ::aidl::vendor::qarvo::hardware::audioremote::onTransact);
    return clazz;
}

}  // namespace aidl_support
