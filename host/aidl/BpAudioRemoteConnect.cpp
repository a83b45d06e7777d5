/*
 * Turns method calls on a remote IAudioRemoteConnect into binder transactions. Each call hands
 * transact() one function that writes the arguments and one that reads the results, and waits for
 * the reply. The returned status tells whether the call went through, while the service's own
 * verdict arrives in the OptResult. Version and hash are fetched on demand and then kept in
 * members guarded by mCacheMutex.
 */
#include <aidl/vendor/qarvo/hardware/audioremote/BpAudioRemoteConnect.h>

#include <android/binder_parcel_utils.h>

#include "CachedValue.h"
#include "ParcelFields.h"
#include "Transaction.h"

namespace aidl {
namespace vendor {
namespace qarvo {
namespace hardware {
namespace audioremote {
namespace {

using aidl_support::cachedOrFetch;
using aidl_support::noParcelArgs;
using aidl_support::readParcelable;
using aidl_support::transact;

::ndk::ScopedAStatus missingResult() {
    // Gives a null output pointer the same status a null value in a parcel would give.
    return ::ndk::ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
}

}  // namespace

BpAudioRemoteConnect::BpAudioRemoteConnect(const ::ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}
BpAudioRemoteConnect::~BpAudioRemoteConnect() = default;

::ndk::ScopedAStatus BpAudioRemoteConnect::registerSessionCallback(
    const std::shared_ptr<IAudioRemoteConnectCallback>& in_callback, OptResult* _aidl_return) {
    // Checked before transacting, so a call whose result has nowhere to go has no effect on the
    // service.
    if (_aidl_return == nullptr)
        return missingResult();
    // The lambdas capture by reference, which works because transact() runs both before it
    // returns.
    return transact(
        mBinder, TRANSACTION_registerSessionCallback,
        [&](AParcel* p) { return IAudioRemoteConnectCallback::writeToParcel(p, in_callback); },
        [&](const AParcel* p) { return readParcelable(p, _aidl_return); });
}

::ndk::ScopedAStatus BpAudioRemoteConnect::unRegisterSessionCallback(OptResult* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingResult();
    // The request holds only what AIBinder_prepareTransaction puts in it. On failure *_aidl_return
    // keeps its old value.
    return transact(mBinder, TRANSACTION_unRegisterSessionCallback, noParcelArgs,
                    [&](const AParcel* p) { return readParcelable(p, _aidl_return); });
}

::ndk::ScopedAStatus BpAudioRemoteConnect::postMsg(int32_t in_keyCode,
                                                   const std::string& in_msgData,
                                                   OptResult* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingResult();
    return transact(
        mBinder, TRANSACTION_postMsg,
        [&](AParcel* p) {
            // Must match the reading order in the stub's dispatch. A failed first write skips the
            // text, and nothing is sent.
            binder_status_t status = AParcel_writeInt32(p, in_keyCode);
            return status == STATUS_OK ? ::ndk::AParcel_writeString(p, in_msgData) : status;
        },
        [&](const AParcel* p) { return readParcelable(p, _aidl_return); });
}

::ndk::ScopedAStatus BpAudioRemoteConnect::getInterfaceVersion(int32_t* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingResult();
    // The -1 marks a version not fetched yet. If the service answers 2, later calls return 2
    // without a transaction. The lock is not held while fetching, so two early callers may both
    // ask, and each stores its answer.
    return cachedOrFetch(mCacheMutex, mCachedVersion, -1, _aidl_return, [&](int32_t* version) {
        return transact(mBinder, TRANSACTION_getInterfaceVersion, noParcelArgs,
                        [&](const AParcel* p) { return AParcel_readInt32(p, version); });
    });
}

::ndk::ScopedAStatus BpAudioRemoteConnect::getInterfaceHash(std::string* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingResult();
    return cachedOrFetch(
        mCacheMutex, mCachedHash, std::string(), _aidl_return, [&](std::string* hash) {
            // Reads into cachedOrFetch's temporary, so a failed read changes neither the cache nor
            // the caller's string.
            return transact(mBinder, TRANSACTION_getInterfaceHash, noParcelArgs,
                            [&](const AParcel* p) { return ::ndk::AParcel_readString(p, hash); });
        });
}

}  // namespace audioremote
}  // namespace hardware
}  // namespace qarvo
}  // namespace vendor
}  // namespace aidl
