/*
 * Holds both ends of the connect interface and the binder class that ties them together. On the
 * serving side, onTransact passes a transaction to dispatch, which unpacks the arguments, calls
 * the implementation and packs the result. On the calling side, the proxy packs the same arguments
 * in the same order and unpacks that result, so the two halves must change together. fromBinder
 * decides whether a caller gets the local object or a proxy.
 */
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnect.h>
#include <aidl/vendor/qarvo/hardware/audioremote/BpAudioRemoteConnect.h>

#include <android/binder_parcel_utils.h>

#include "AidlSupport.h"

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {

// Binder compares this string with the one the other process reports when a class is associated,
// so both sides need the identical text.
const char* IAudioRemoteConnect::descriptor =
    "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect";
// The value comes from the class declaration; this line gives the constant storage, for uses that
// bind a reference to it or take its address.
const int32_t IAudioRemoteConnect::version;

// Gives null for a null binder or one whose class cannot be associated. Otherwise the result is
// the local object if the binder was made here with this class, or else a new proxy.
std::shared_ptr<IAudioRemoteConnect> IAudioRemoteConnect::fromBinder(
    const ::ndk::SpAIBinder& binder) {
    return aidl_support::interfaceFromBinder<IAudioRemoteConnect, BpAudioRemoteConnect>(
        binder, aidl_support::audioRemoteConnectClass());
}

// A null instance is written as a null binder and is not an error.
binder_status_t IAudioRemoteConnect::writeToParcel(
    AParcel* parcel, const std::shared_ptr<IAudioRemoteConnect>& instance) {
    return aidl_support::writeInterface(parcel, instance);
}

// STATUS_OK does not promise an object: a null binder, or one that fromBinder rejects, leaves
// *instance null.
binder_status_t IAudioRemoteConnect::readFromParcel(
    const AParcel* parcel, std::shared_ptr<IAudioRemoteConnect>* instance) {
    return aidl_support::readInterface(parcel, instance);
}

namespace {

using aidl_support::reply;
using aidl_support::writeParcelable;

// Arguments are read in the order the proxy wrote them. A read failure returns its raw status
// before the implementation is called and before anything is put in out.
binder_status_t dispatch(BnAudioRemoteConnect& impl, transaction_code_t code, const AParcel* in,
                         AParcel* out) {
    switch (code) {
        case IAudioRemoteConnect::TRANSACTION_registerSessionCallback: {
            std::shared_ptr<IAudioRemoteConnectCallback> callback;
            binder_status_t status = IAudioRemoteConnectCallback::readFromParcel(in, &callback);
            // This catches unreadable parcels only. A null callback passes with STATUS_OK, so the
            // implementation has to cope with a null pointer.
            if (status != STATUS_OK)
                return status;
            OptResult result;
            ::ndk::ScopedAStatus call = impl.registerSessionCallback(callback, &result);
            // The call's own status goes to reply along with the writer, so an error from the
            // implementation is reported there and not as this function's early return.
            return reply(out, call, [&](AParcel* p) { return writeParcelable(p, result); });
        }
        // There are no arguments to read, which matches noParcelArgs in the proxy.
        case IAudioRemoteConnect::TRANSACTION_unRegisterSessionCallback: {
            OptResult result;
            ::ndk::ScopedAStatus call = impl.unRegisterSessionCallback(&result);
            return reply(out, call, [&](AParcel* p) { return writeParcelable(p, result); });
        }
        case IAudioRemoteConnect::TRANSACTION_postMsg: {
            int32_t keyCode = 0;
            std::string msgData;
            binder_status_t status = AParcel_readInt32(in, &keyCode);
            // The string is read only if the key code was; otherwise the first error would be
            // overwritten.
            if (status == STATUS_OK)
                status = ::ndk::AParcel_readString(in, &msgData);
            if (status != STATUS_OK)
                return status;
            OptResult result;
            ::ndk::ScopedAStatus call = impl.postMsg(keyCode, msgData, &result);
            return reply(out, call, [&](AParcel* p) { return writeParcelable(p, result); });
        }
        // Codes without a case above, including those for version and hash, go to the helper that
        // both stubs share.
        default:
            return aidl_support::replyInterfaceInfo<IAudioRemoteConnect>(impl, code, out);
    }
}

// Has the signature the binder class expects; the typed work is left to dispatch, which receives
// the implementation as a reference.
binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    return aidl_support::guardedTransact<BnAudioRemoteConnect>(binder, code, in, out, dispatch);
}

}  // namespace

BnAudioRemoteConnect::BnAudioRemoteConnect() = default;
BnAudioRemoteConnect::~BnAudioRemoteConnect() = default;

::ndk::ScopedAStatus BnAudioRemoteConnect::getInterfaceVersion(int32_t* _aidl_return) {
    return aidl_support::localVersion<IAudioRemoteConnect>(_aidl_return);
}

::ndk::ScopedAStatus BnAudioRemoteConnect::getInterfaceHash(std::string* _aidl_return) {
    return aidl_support::localHash<IAudioRemoteConnect>(_aidl_return);
}

::ndk::SpAIBinder BnAudioRemoteConnect::createBinder() {
    // The class must be the pointer that fromBinder compares with, or a local object would not be
    // recognised as local.
    return aidl_support::newLocalBinder(this, aidl_support::audioRemoteConnectClass());
}

namespace {

using aidl_support::cachedOrFetch;
using aidl_support::noParcelArgs;
using aidl_support::readParcelable;
using aidl_support::transact;

::ndk::ScopedAStatus missingResult() {
    // Proxy methods return this before any transaction when the output pointer is null.
    return ::ndk::ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
}

}  // namespace

BpAudioRemoteConnect::BpAudioRemoteConnect(const ::ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}
BpAudioRemoteConnect::~BpAudioRemoteConnect() = default;

::ndk::ScopedAStatus BpAudioRemoteConnect::registerSessionCallback(
    const std::shared_ptr<IAudioRemoteConnectCallback>& in_callback, OptResult* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingResult();
    // Only the output pointer is checked. A null in_callback is sent as a null binder, and the
    // other side decides what it means.
    return transact(
        mBinder, TRANSACTION_registerSessionCallback,
        [&](AParcel* p) { return IAudioRemoteConnectCallback::writeToParcel(p, in_callback); },
        [&](const AParcel* p) { return readParcelable(p, _aidl_return); });
}

::ndk::ScopedAStatus BpAudioRemoteConnect::unRegisterSessionCallback(OptResult* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingResult();
    return transact(mBinder, TRANSACTION_unRegisterSessionCallback, noParcelArgs,
                    [&](const AParcel* p) { return readParcelable(p, _aidl_return); });
}

::ndk::ScopedAStatus BpAudioRemoteConnect::postMsg(int32_t in_keyCode,
                                                   const std::string& in_msgData,
                                                   OptResult* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingResult();
    // The key code precedes the text because postMsg in dispatch reads an int32 and then a string.
    return transact(
        mBinder, TRANSACTION_postMsg,
        [&](AParcel* p) {
            binder_status_t status = AParcel_writeInt32(p, in_keyCode);
            return status == STATUS_OK ? ::ndk::AParcel_writeString(p, in_msgData) : status;
        },
        [&](const AParcel* p) { return readParcelable(p, _aidl_return); });
}

::ndk::ScopedAStatus BpAudioRemoteConnect::getInterfaceVersion(int32_t* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingResult();
    // -1 means nothing is cached. The lambda fills a local of cachedOrFetch, so a failed
    // transaction leaves both the cache and *_aidl_return as they were.
    return cachedOrFetch(mCacheMutex, mCachedVersion, -1, _aidl_return, [&](int32_t* version) {
        return transact(mBinder, TRANSACTION_getInterfaceVersion, noParcelArgs,
                        [&](const AParcel* p) { return AParcel_readInt32(p, version); });
    });
}

::ndk::ScopedAStatus BpAudioRemoteConnect::getInterfaceHash(std::string* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingResult();
    // Shares the mutex with the version but has its own cache, so fetching one does not fill the
    // other.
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

// Defined in this file because onTransact sits in an unnamed namespace and cannot be named from
// another one.
const AIBinder_Class* audioRemoteConnectClass() {
    // A function-local static is initialised once, even with concurrent first callers. A second
    // defineClass would yield a different pointer and break the identity test in fromBinder.
    static const AIBinder_Class* const clazz = ::ndk::ICInterface::defineClass(
        ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect::descriptor,
        ::aidl::vendor::qarvo::hardware::audioremote::onTransact);
    return clazz;
}

}  // namespace aidl_support
