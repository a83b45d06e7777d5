/*
 * Plays the remote client from a binder peer of its own: it answers the library's upcalls at once
 * and makes calls on the service. The callback object is created inside that peer's scope, and
 * calls to the service enter the same scope. registerWith obtains the proxy that post and
 * unregister use.
 */
#include "BenchClient.h"

#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>

#include "MessageCodes.h"
#include "Messages.h"
#include "connection/AudioRemoteConnect.h"

namespace ar_bench {

using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;
using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

class BenchCallback : public BnAudioRemoteConnectCallback {
  public:
    ndk::ScopedAStatus readStreamBuffer(InfoData* info, OptResult* result) override {
        info->data = mReadBytes;
        result->ret = 0;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus writeStreamBuffer(const InfoData&, OptResult* result) override {
        result->ret = 0;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendMsg(int32_t code, const std::string&, OptResult* result) override {
        result->ret = 0;
        if (code == VIR_AUDIO_REMOTE::REQ_OPEN_CONTROL_SESSION ||
            code == VIR_AUDIO_REMOTE::REQ_OPEN_DATA_SESSION) {
            // Ids stay within 16 bits: they count from 1 to 65535, then 65536 & 0xffff gives 0 and
            // they repeat. Relaxed order is enough, as the counter publishes no other data.
            const int32_t id = mNextSession.fetch_add(1, std::memory_order_relaxed) & 0xffff;
            result->info = openAnswer(id);
        }
        return ndk::ScopedAStatus::ok();
    }

    std::vector<uint8_t> mReadBytes;

  private:
    std::atomic<int32_t> mNextSession{1};
};

BenchClient::BenchClient(const char* name) : mPeer(binder_host::newPeer(name)) {
    binder_host::PeerScope scope(mPeer);
    mLocal = ndk::SharedRefBase::make<BenchCallback>();
    mBinder = mLocal->asBinder();
}

BenchClient::~BenchClient() {
    // The references are dropped by hand because the members' own destructors would run only after
    // this scope has ended.
    binder_host::PeerScope scope(mPeer);
    mService.reset();
    mBinder = ndk::SpAIBinder();
    mLocal.reset();
}

void BenchClient::setReadBytes(size_t count) {
    mLocal->mReadBytes.assign(count, 0x5a);
}

void BenchClient::installAsConnection() {
    using VIR_AUDIO_REMOTE::AudioRemoteConnect;
    // Built before the lock is taken, so the lock covers only the swap of the shared pointer.
    std::shared_ptr<IAudioRemoteConnectCallback> proxy =
        IAudioRemoteConnectCallback::fromBinder(mBinder);
    VIR_AUDIO_REMOTE::ThreadLock(0);
    AudioRemoteConnect::connectDevInterface = proxy;
    VIR_AUDIO_REMOTE::ThreadUnLock(0);
}

int32_t BenchClient::registerWith(const ndk::SpAIBinder& service) {
    binder_host::PeerScope scope(mPeer);
    if (mService == nullptr) {
        mService = IAudioRemoteConnect::fromBinder(service);
    }
    OptResult result;
    // Preset so that a reply which leaves `ret` unset can't pass for 0; a failed transaction
    // returns the same value.
    result.ret = INT32_MIN;
    const ndk::ScopedAStatus status = mService->registerSessionCallback(mLocal, &result);
    return status.isOk() ? result.ret : INT32_MIN;
}

// Needs an earlier registerWith, since that is what sets mService.
int32_t BenchClient::post(int32_t keyCode, const std::string& text) {
    binder_host::PeerScope scope(mPeer);
    OptResult result;
    result.ret = INT32_MIN;
    const ndk::ScopedAStatus status = mService->postMsg(keyCode, text, &result);
    return status.isOk() ? result.ret : INT32_MIN;
}

int32_t BenchClient::unregister() {
    // A normal case: the lifecycle benchmarks unregister the main client whether or not it ever
    // registered.
    if (mService == nullptr) {
        return INT32_MIN;
    }
    binder_host::PeerScope scope(mPeer);
    OptResult result;
    result.ret = INT32_MIN;
    const ndk::ScopedAStatus status = mService->unRegisterSessionCallback(&result);
    return status.isOk() ? result.ret : INT32_MIN;
}

}  // namespace ar_bench
