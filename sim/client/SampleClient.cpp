#include <client/SampleClient.h>

#include <utility>

#include <android/binder_ibinder.h>

#include "ClientLog.h"

namespace arhost {

std::shared_ptr<SampleClient> SampleClient::create(SampleClientOptions options) {
    binder_host::PeerId peer = options.thisProcess ? binder_host::kSelfPeer
                                                   : binder_host::newPeer(options.peerName.c_str());
    return ndk::SharedRefBase::make<SampleClient>(std::move(options), peer);
}

SampleClient::SampleClient(SampleClientOptions options, binder_host::PeerId peer)
    : ReferenceClient(options, refusingAsTold(),
                      [peer](const std::function<void()>& call) {
                          binder_host::PeerScope scope(peer);
                          call();
                      }),
      mPeer(peer),
      mRefuseOpens(options.refuseOpens) {}

ndk::SpAIBinder SampleClient::binder() {
    // Made while acting for the client's peer, so the binder belongs to the client's process.
    binder_host::PeerScope scope(mPeer);
    ndk::SpAIBinder own = asBinder();
    std::lock_guard<std::mutex> lock(mMutex);
    mWeakBinder.set(AIBinder_Weak_new(own.get()));
    return own;
}

int32_t SampleClient::connect() {
    // Held across the registration, so that it registers this very binder.
    const ndk::SpAIBinder own = binder();
    return ReferenceClient::connect();
}

void SampleClient::setRefuseOpens(int32_t ret) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRefuseOpens = ret;
}

void SampleClient::kill() {
    CLIENT_LOGI("client process %d dies", mPeer);
    binder_host::killPeer(mPeer);
    stop();
}

bool SampleClient::binderHeld() {
    ndk::SpAIBinder strong;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mWeakBinder.get() == nullptr)
            return false;
        strong = mWeakBinder.promote();
    }
    return strong.get() != nullptr;
}

::audioremote::ClientConduct SampleClient::refusingAsTold() {
    ::audioremote::ClientConduct conduct;
    conduct.answerOpen = [](::audioremote::ReferenceClient& client, bool) {
        return static_cast<SampleClient&>(client).openAnswer();
    };
    return conduct;
}

::audioremote::OpenAnswer SampleClient::openAnswer() {
    std::lock_guard<std::mutex> lock(mMutex);
    ::audioremote::OpenAnswer answer;
    answer.ret = mRefuseOpens;
    return answer;
}

}  // namespace arhost
