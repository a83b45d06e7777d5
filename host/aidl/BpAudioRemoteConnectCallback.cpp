/*
 * Turns calls on the callback interface into binder transactions on mBinder. A call first refuses
 * null output pointers, then gives transact one lambda that writes the arguments and one that
 * reads the reply, in the field order the stub's dispatch uses. Version and hash go through
 * cachedOrFetch instead, under the shared mCacheMutex, so later calls are answered from the
 * proxy's own members.
 */
#include <aidl/vendor/qarvo/hardware/audioremote/BpAudioRemoteConnectCallback.h>

#include <utility>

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
using aidl_support::writeParcelable;

::ndk::ScopedAStatus missingArgument() {
    // Returned before transact is reached, so a null pointer costs no transaction.
    return ::ndk::ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
}

}  // namespace

BpAudioRemoteConnectCallback::BpAudioRemoteConnectCallback(const ::ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}
BpAudioRemoteConnectCallback::~BpAudioRemoteConnectCallback() = default;

::ndk::ScopedAStatus BpAudioRemoteConnectCallback::readStreamBuffer(InfoData* in_info,
                                                                    OptResult* _aidl_return) {
    if (in_info == nullptr || _aidl_return == nullptr)
        return missingArgument();
    // in_info travels both ways: the caller's record is sent as the argument and replaced from the
    // reply.
    return transact(
        mBinder, TRANSACTION_readStreamBuffer,
        [&](AParcel* p) { return writeParcelable(p, *in_info); },
        [&](const AParcel* p) {
            // Both or neither: a reply that breaks off leaves the caller's record intact.
            OptResult result;
            InfoData info;
            // The stub writes the result before the record; swapping these reads would parse one
            // type's bytes as the other.
            binder_status_t status = readParcelable(p, &result);
            if (status == STATUS_OK)
                status = readParcelable(p, &info);
            if (status == STATUS_OK) {
                *_aidl_return = std::move(result);
                *in_info = std::move(info);
            }
            return status;
        });
}

::ndk::ScopedAStatus BpAudioRemoteConnectCallback::writeStreamBuffer(const InfoData& in_info,
                                                                     OptResult* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingArgument();
    // With a single output no temporary is needed, since readParcelable assigns *_aidl_return only
    // after a complete read.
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
    return transact(
        mBinder, TRANSACTION_sendMsg,
        [&](AParcel* p) {
            // The code goes before the text, as the stub reads them; if it cannot be written, the
            // string is skipped.
            binder_status_t status = AParcel_writeInt32(p, in_code);
            return status == STATUS_OK ? ::ndk::AParcel_writeString(p, in_msg) : status;
        },
        [&](const AParcel* p) { return readParcelable(p, _aidl_return); });
}

::ndk::ScopedAStatus BpAudioRemoteConnectCallback::getInterfaceVersion(int32_t* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingArgument();
    // A cached -1 means not fetched yet. If the remote answers 3, that is stored and the next call
    // returns 3 without a transaction. The mutex is free during the fetch, so two early callers
    // may both ask.
    return cachedOrFetch(mCacheMutex, mCachedVersion, -1, _aidl_return, [&](int32_t* version) {
        return transact(mBinder, TRANSACTION_getInterfaceVersion, noParcelArgs,
                        [&](const AParcel* p) { return AParcel_readInt32(p, version); });
    });
}

::ndk::ScopedAStatus BpAudioRemoteConnectCallback::getInterfaceHash(std::string* _aidl_return) {
    if (_aidl_return == nullptr)
        return missingArgument();
    // An empty string marks the hash as unfetched, so an empty answer is asked for again next
    // time.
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
