/*
 * Receives transactions for IAudioRemoteConnect and turns them into calls on the implementation.
 * Binder enters at onTransact, guardedTransact finds the local object behind the binder, and
 * dispatch reads the arguments, makes the call and writes the answer. The class handle defined at
 * the end ties these together: createBinder() attaches it to new binders, and it carries
 * onTransact as their entry point.
 */
#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnect.h>

#include <android/binder_parcel_utils.h>

#include "InterfaceClasses.h"
#include "ParcelFields.h"
#include "StubSupport.h"
#include "Transaction.h"

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {
namespace {

using aidl_support::reply;
using aidl_support::writeParcelable;

// The return value reports only whether the transaction could be decoded and answered. The
// implementation's own status travels inside the reply, written by reply().
binder_status_t dispatch(BnAudioRemoteConnect& impl, transaction_code_t code, const AParcel* in,
                         AParcel* out) {
    switch (code) {
        case IAudioRemoteConnect::TRANSACTION_registerSessionCallback: {
            std::shared_ptr<IAudioRemoteConnectCallback> callback;
            // Arguments are read in full before the call, so a malformed request never reaches the
            // implementation.
            binder_status_t status = IAudioRemoteConnectCallback::readFromParcel(in, &callback);
            if (status != STATUS_OK)
                return status;
            // Starts with default values and is sent only if the call's status is OK; otherwise
            // the reply ends after the status header.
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
            // Key code, then text: the order in which BpAudioRemoteConnect::postMsg writes them.
            // Swapping them on one side alone breaks the call.
            binder_status_t status = AParcel_readInt32(in, &keyCode);
            if (status == STATUS_OK)
                status = ::ndk::AParcel_readString(in, &msgData);
            if (status != STATUS_OK)
                return status;
            OptResult result;
            ::ndk::ScopedAStatus call = impl.postMsg(keyCode, msgData, &result);
            return reply(out, call, [&](AParcel* p) { return writeParcelable(p, result); });
        }
        // Version and hash requests end up here too; a code that is neither gives
        // STATUS_UNKNOWN_TRANSACTION.
        default:
            return aidl_support::replyInterfaceInfo<IAudioRemoteConnect>(impl, code, out);
    }
}

// Has the signature binder expects of a class's transaction handler. An exception thrown by the
// implementation becomes STATUS_UNKNOWN_ERROR in guardedTransact.
binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    return aidl_support::guardedTransact<BnAudioRemoteConnect>(binder, code, in, out, dispatch);
}

}  // namespace

BnAudioRemoteConnect::BnAudioRemoteConnect() = default;
BnAudioRemoteConnect::~BnAudioRemoteConnect() = default;

::ndk::ScopedAStatus BnAudioRemoteConnect::getInterfaceVersion(int32_t* _aidl_return) {
    // Answered from the interface's constant, with no transaction.
    return aidl_support::localVersion<IAudioRemoteConnect>(_aidl_return);
}

::ndk::ScopedAStatus BnAudioRemoteConnect::getInterfaceHash(std::string* _aidl_return) {
    return aidl_support::localHash<IAudioRemoteConnect>(_aidl_return);
}

::ndk::SpAIBinder BnAudioRemoteConnect::createBinder() {
    // Must use the same handle that interfaceFromBinder is given, because that compares class
    // pointers to recognize a local object.
    return aidl_support::newLocalBinder(this, aidl_support::audioRemoteConnectClass());
}

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl

namespace aidl_support {

const AIBinder_Class* audioRemoteConnectClass() {
    // The static is initialized once, even with concurrent first callers, so the process has a
    // single handle for this interface.
    static const AIBinder_Class* const clazz = ::ndk::ICInterface::defineClass(
        ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect::descriptor,
        ::aidl::vendor::qarvo::hardware::audioremote::onTransact);
    return clazz;
}

}  // namespace aidl_support
