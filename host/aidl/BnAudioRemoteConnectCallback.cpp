/*
 * Receives the calls made on a session callback object and passes them to its implementation. The
 * path matches the other stub: onTransact, guardedTransact, then dispatch, which decodes the
 * request, calls the object and encodes the reply. The calls differ in what they send back:
 * readStreamBuffer returns its record along with the result, while writeStreamBuffer and sendMsg
 * return the result alone.
 */
#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>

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

using aidl_support::readParcelable;
using aidl_support::reply;
using aidl_support::writeParcelable;

// A non-OK return means the request could not be decoded or the reply not written. A failure
// reported by the implementation goes into the reply's status header instead.
binder_status_t dispatch(BnAudioRemoteConnectCallback& impl, transaction_code_t code,
                         const AParcel* in, AParcel* out) {
    switch (code) {
        case IAudioRemoteConnectCallback::TRANSACTION_readStreamBuffer: {
            // Both input and output: filled from the request, changed in place through the
            // pointer, then written back.
            InfoData info;
            binder_status_t status = readParcelable(in, &info);
            if (status != STATUS_OK)
                return status;
            OptResult result;
            ::ndk::ScopedAStatus call = impl.readStreamBuffer(&info, &result);
            // The result first, then the record as the client left it.
            return reply(out, call, [&](AParcel* p) {
                // The caller must read the two in this same order. If the first write fails, its
                // status is returned and the record is not attempted.
                binder_status_t written = writeParcelable(p, result);
                return written == STATUS_OK ? writeParcelable(p, info) : written;
            });
        }
        case IAudioRemoteConnectCallback::TRANSACTION_writeStreamBuffer: {
            // Input only here, so changes to it would not reach the caller. A null marker or a
            // broken record ends the transaction before the implementation is called.
            InfoData info;
            binder_status_t status = readParcelable(in, &info);
            if (status != STATUS_OK)
                return status;
            OptResult result;
            ::ndk::ScopedAStatus call = impl.writeStreamBuffer(info, &result);
            return reply(out, call, [&](AParcel* p) { return writeParcelable(p, result); });
        }
        case IAudioRemoteConnectCallback::TRANSACTION_sendMsg: {
            // The code precedes the text in the parcel, and the text is read only if the code was.
            int32_t requestCode = 0;
            std::string msg;
            binder_status_t status = AParcel_readInt32(in, &requestCode);
            if (status == STATUS_OK)
                status = ::ndk::AParcel_readString(in, &msg);
            if (status != STATUS_OK)
                return status;
            // Stays at its defaults if the implementation sets nothing, and is still sent when the
            // status is OK.
            OptResult result;
            ::ndk::ScopedAStatus call = impl.sendMsg(requestCode, msg, &result);
            return reply(out, call, [&](AParcel* p) { return writeParcelable(p, result); });
        }
        // Codes outside the three callback methods are tried as version or hash requests before
        // being refused as unknown.
        default:
            return aidl_support::replyInterfaceInfo<IAudioRemoteConnectCallback>(impl, code, out);
    }
}

// The unnamed namespace matters: BnAudioRemoteConnect.cpp defines an onTransact with the same
// signature in the same enclosing namespace, and the two would otherwise clash at link time.
binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    return aidl_support::guardedTransact<BnAudioRemoteConnectCallback>(binder, code, in, out,
                                                                       dispatch);
}

}  // namespace

BnAudioRemoteConnectCallback::BnAudioRemoteConnectCallback() = default;
BnAudioRemoteConnectCallback::~BnAudioRemoteConnectCallback() = default;

::ndk::ScopedAStatus BnAudioRemoteConnectCallback::getInterfaceVersion(int32_t* _aidl_return) {
    // Reports the version this stub was built with, which may differ from the caller's.
    return aidl_support::localVersion<IAudioRemoteConnectCallback>(_aidl_return);
}

::ndk::ScopedAStatus BnAudioRemoteConnectCallback::getInterfaceHash(std::string* _aidl_return) {
    return aidl_support::localHash<IAudioRemoteConnectCallback>(_aidl_return);
}

::ndk::SpAIBinder BnAudioRemoteConnectCallback::createBinder() {
    // The object is passed as an ICInterface, the form in which guardedTransact later gets it back
    // before casting to this stub.
    return aidl_support::newLocalBinder(this, aidl_support::audioRemoteConnectCallbackClass());
}

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl

namespace aidl_support {

const AIBinder_Class* audioRemoteConnectCallbackClass() {
    // Pairs the descriptor with this stub's handler. Binders of the two interfaces must not share
    // a handle, since the handle selects which onTransact runs.
    static const AIBinder_Class* const clazz = ::ndk::ICInterface::defineClass(
        ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnectCallback::descriptor,
        ::aidl::vendor::qarvo::hardware::audioremote::onTransact);
    return clazz;
}

}  // namespace aidl_support
