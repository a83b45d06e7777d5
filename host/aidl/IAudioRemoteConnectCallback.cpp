/*
 * Holds both ends of the callback interface, through which the serving process calls back into its
 * client. Incoming transactions run from onTransact through dispatch to the implementation, and
 * the reply carries its result. The proxy mirrors that layout for outgoing calls. readStreamBuffer
 * differs from the other calls in that its record is both argument and output, so its reply holds
 * two parcelables whose order both halves must agree on.
 */
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnectCallback.h>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/BpAudioRemoteConnectCallback.h>

#include <utility>

#include <android/binder_parcel_utils.h>

#include "AidlSupport.h"

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

// Identifies the interface between processes; a peer whose binder reports another string fails
// class association, and fromBinder then returns null.
const char* IAudioRemoteConnectCallback::descriptor =
    "vendor.qarvo.hardware.audioremote.IAudioRemoteConnectCallback";
// Storage for the constant whose value is set in the class; it has no initialiser here because a
// second one would not compile.
const int32_t IAudioRemoteConnectCallback::version;

// A binder created in this process with the callback class gives back the original object, so
// calls on it skip parcels; a remote binder is wrapped in a new proxy on each call.
std::shared_ptr<IAudioRemoteConnectCallback> IAudioRemoteConnectCallback::fromBinder(
    const ::ndk::SpAIBinder& binder) {
    return aidl_support::interfaceFromBinder<IAudioRemoteConnectCallback,
                                             BpAudioRemoteConnectCallback>(
        binder, aidl_support::audioRemoteConnectCallbackClass());
}

// Null is a legal instance here and becomes a null binder in the parcel.
binder_status_t IAudioRemoteConnectCallback::writeToParcel(
    AParcel* parcel, const std::shared_ptr<IAudioRemoteConnectCallback>& instance) {
    return aidl_support::writeInterface(parcel, instance);
}

// On a failed read *instance keeps its old value; on success it is replaced, possibly with null.
binder_status_t IAudioRemoteConnectCallback::readFromParcel(
    const AParcel* parcel, std::shared_ptr<IAudioRemoteConnectCallback>* instance) {
    return aidl_support::readInterface(parcel, instance);
}

namespace {

using aidl_support::readParcelable;
using aidl_support::reply;
using aidl_support::writeParcelable;

// Each case keeps the arguments and result as locals, which the reply lambda captures by
// reference; that works because reply is called before the case's scope ends.
binder_status_t dispatch(BnAudioRemoteConnectCallback& impl, transaction_code_t code,
                         const AParcel* in, AParcel* out) {
    switch (code) {
        case IAudioRemoteConnectCallback::TRANSACTION_readStreamBuffer: {
            // Passed to the implementation by pointer, so its changes to the record end up in the
            // reply.
            InfoData info;
            binder_status_t status = readParcelable(in, &info);
            if (status != STATUS_OK)
                return status;
            OptResult result;
            ::ndk::ScopedAStatus call = impl.readStreamBuffer(&info, &result);
            // The result first, then the record as the client left it.
            return reply(out, call, [&](AParcel* p) {
                // The proxy reads in this same order. If the result cannot be written, the record
                // is not attempted and the first error is kept.
                binder_status_t written = writeParcelable(p, result);
                return written == STATUS_OK ? writeParcelable(p, info) : written;
            });
        }
        case IAudioRemoteConnectCallback::TRANSACTION_writeStreamBuffer: {
            // Here the record is input only, so the reply carries nothing but the result.
            InfoData info;
            binder_status_t status = readParcelable(in, &info);
            if (status != STATUS_OK)
                return status;
            OptResult result;
            ::ndk::ScopedAStatus call = impl.writeStreamBuffer(info, &result);
            return reply(out, call, [&](AParcel* p) { return writeParcelable(p, result); });
        }
        case IAudioRemoteConnectCallback::TRANSACTION_sendMsg: {
            // Starts at a defined value, though the implementation is reached only when both reads
            // succeed.
            int32_t requestCode = 0;
            std::string msg;
            binder_status_t status = AParcel_readInt32(in, &requestCode);
            // Chained reads stop at the first failure, whose status is then returned without
            // calling sendMsg.
            if (status == STATUS_OK)
                status = ::ndk::AParcel_readString(in, &msg);
            if (status != STATUS_OK)
                return status;
            OptResult result;
            ::ndk::ScopedAStatus call = impl.sendMsg(requestCode, msg, &result);
            return reply(out, call, [&](AParcel* p) { return writeParcelable(p, result); });
        }
        // Version and hash queries have no case of their own and arrive here, as does a code that
        // this interface does not define.
        default:
            return aidl_support::replyInterfaceInfo<IAudioRemoteConnectCallback>(impl, code, out);
    }
}

binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    // The template argument names the stub type that dispatch takes as impl, so the two must
    // agree.
    return aidl_support::guardedTransact<BnAudioRemoteConnectCallback>(binder, code, in, out,
                                                                       dispatch);
}

}  // namespace

BnAudioRemoteConnectCallback::BnAudioRemoteConnectCallback() = default;
BnAudioRemoteConnectCallback::~BnAudioRemoteConnectCallback() = default;

::ndk::ScopedAStatus BnAudioRemoteConnectCallback::getInterfaceVersion(int32_t* _aidl_return) {
    return aidl_support::localVersion<IAudioRemoteConnectCallback>(_aidl_return);
}

::ndk::ScopedAStatus BnAudioRemoteConnectCallback::getInterfaceHash(std::string* _aidl_return) {
    return aidl_support::localHash<IAudioRemoteConnectCallback>(_aidl_return);
}

::ndk::SpAIBinder BnAudioRemoteConnectCallback::createBinder() {
    // Uses the same class pointer as fromBinder, which is how a callback returning to its own
    // process is recognised.
    return aidl_support::newLocalBinder(this, aidl_support::audioRemoteConnectCallbackClass());
}

namespace {

using aidl_support::cachedOrFetch;
using aidl_support::noParcelArgs;
using aidl_support::readParcelable;
using aidl_support::transact;
using aidl_support::writeParcelable;

::ndk::ScopedAStatus missingArgument() {
    // Stands for a null output pointer, or a null in_info, found before anything is sent.
    return ::ndk::ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
}

}  // namespace

BpAudioRemoteConnectCallback::BpAudioRemoteConnectCallback(const ::ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}
BpAudioRemoteConnectCallback::~BpAudioRemoteConnectCallback() = default;

::ndk::ScopedAStatus BpAudioRemoteConnectCallback::readStreamBuffer(InfoData* in_info,
                                                                    OptResult* _aidl_return) {
    // in_info is checked as well because the write lambda dereferences it.
    if (in_info == nullptr || _aidl_return == nullptr)
        return missingArgument();
    // The caller's record is read for the request and assigned only after both parts of the reply
    // have arrived, so a failed call can be retried with the same argument.
    return transact(
        mBinder, TRANSACTION_readStreamBuffer,
        [&](AParcel* p) { return writeParcelable(p, *in_info); },
        [&](const AParcel* p) {
            // Both or neither: a reply that breaks off leaves the caller's record intact.
            OptResult result;
            // Needed although readParcelable protects its own target: if this second read fails,
            // the result that was already read must not reach the caller either.
            InfoData info;
            binder_status_t status = readParcelable(p, &result);
            if (status == STATUS_OK)
                status = readParcelable(p, &info);
            if (status == STATUS_OK) {
                *_aidl_return = std::move(result);
                *in_info = std::move(info);
            }
            // A parse failure is handed back to transact and not dropped, so the caller can tell
            // that the outputs were not set.
            return status;
        });
}

::ndk::ScopedAStatus BpAudioRemoteConnectCallback::writeStreamBuffer(const InfoData& in_info,
                                                                     OptResult* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingArgument();
    // in_info is const and the reply has no copy of it, unlike in readStreamBuffer.
    return transact(
        mBinder, TRANSACTION_writeStreamBuffer,
        [&](AParcel* p) { return writeParcelable(p, in_info); },
        [&](const AParcel* p) { return readParcelable(p, _aidl_return); });
}

::ndk::ScopedAStatus BpAudioRemoteConnectCallback::sendMsg(int32_t in_code,
                                                           const std::string& in_msg,
                                                           OptResult* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingArgument();
    // The lambdas capture by reference, so they must run before this method returns.
    return transact(
        mBinder, TRANSACTION_sendMsg,
        [&](AParcel* p) {
            // An int32 and then a string, matching the two reads in the stub's sendMsg case.
            binder_status_t status = AParcel_writeInt32(p, in_code);
            return status == STATUS_OK ? ::ndk::AParcel_writeString(p, in_msg) : status;
        },
        [&](const AParcel* p) { return readParcelable(p, _aidl_return); });
}

::ndk::ScopedAStatus BpAudioRemoteConnectCallback::getInterfaceVersion(int32_t* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingArgument();
    // With -1 in the cache, an answer of 2 is stored and returned, and the next call finds 2 != -1
    // and stays local. A remote that answers -1 would be asked on every call.
    return cachedOrFetch(mCacheMutex, mCachedVersion, -1, _aidl_return, [&](int32_t* version) {
        return transact(mBinder, TRANSACTION_getInterfaceVersion, noParcelArgs,
                        [&](const AParcel* p) { return AParcel_readInt32(p, version); });
    });
}

::ndk::ScopedAStatus BpAudioRemoteConnectCallback::getInterfaceHash(std::string* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingArgument();
    // Only an OK answer is stored, so after a failed transaction the next call tries again.
    return cachedOrFetch(
        mCacheMutex, mCachedHash, std::string(), _aidl_return, [&](std::string* hash) {
            return transact(mBinder, TRANSACTION_getInterfaceHash, noParcelArgs,
                            [&](const AParcel* p) { return ::ndk::AParcel_readString(p, hash); });
        });
}

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl

namespace aidl_support {

// Both createBinder and fromBinder get their class here, and whichever runs first creates it.
const AIBinder_Class* audioRemoteConnectCallbackClass() {
    // Must stay a single instance per process, since locality is tested by comparing class
    // pointers.
    static const AIBinder_Class* const clazz = ::ndk::ICInterface::defineClass(
        ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnectCallback::descriptor,
        ::aidl::vendor::qarvo::hardware::audioremote::onTransact);
    return clazz;
}

}  // namespace aidl_support
