/*
 * Calls the audio remote service under a chosen peer identity, so one test program can act as
 * several processes. The constructor takes the callback's binder inside the client's peer, and
 * proxy() resolves that binder from the service's side. Calls on the service share CallService,
 * which enters the peer before it touches the service and turns a transport failure into an
 * ordinary OptResult.
 */
#include "ClientPeer.h"

#include <utility>

#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>

namespace ar_test {
namespace {

using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect;

OptResult Failed(std::string why) {
    OptResult failed;
    failed.ret = kTransportFailed;
    failed.info = std::move(why);
    return failed;
}

// Calls `method` on the service as `peer` would, with the failure convention above.
template <typename Method>
OptResult CallService(binder_host::PeerId peer, const ndk::SpAIBinder& service, Method method) {
    // Entered before fromBinder, so the lookup and the call both act for `peer`; the scope lasts
    // until the function returns.
    binder_host::PeerScope scope(peer);
    std::shared_ptr<IAudioRemoteConnect> remote = IAudioRemoteConnect::fromBinder(service);
    if (remote == nullptr) {
        return Failed("no service");
    }
    OptResult result;
    ndk::ScopedAStatus status = method(*remote, &result);
    if (status.get() != nullptr && status.isOk()) {
        return result;
    }
    return Failed(status.get() != nullptr ? status.getDescription() : "no status");
}

}  // namespace

ClientPeer::ClientPeer(binder_host::PeerId peer,
                       std::shared_ptr<IAudioRemoteConnectCallback> callback)
    : mPeer(peer), mCallback(std::move(callback)) {
    binder_host::PeerScope scope(mPeer);
    // Reads mCallback, as the parameter was moved from and is null by now.
    mBinder = mCallback->asBinder();
}

std::shared_ptr<IAudioRemoteConnectCallback> ClientPeer::proxy() const {
    binder_host::PeerScope scope(binder_host::kSelfPeer);
    return IAudioRemoteConnectCallback::fromBinder(mBinder);
}

void ClientPeer::kill() const {
    binder_host::killPeer(mPeer);
}

OptResult ClientPeer::registerWith(const ndk::SpAIBinder& service) const {
    return CallService(mPeer, service, [this](IAudioRemoteConnect& remote, OptResult* result) {
        return remote.registerSessionCallback(mCallback, result);
    });
}

OptResult ClientPeer::unregisterFrom(const ndk::SpAIBinder& service) const {
    // No callback is passed, so the call itself carries nothing but the calling peer to tell which
    // client leaves.
    return CallService(mPeer, service, [](IAudioRemoteConnect& remote, OptResult* result) {
        return remote.unRegisterSessionCallback(result);
    });
}

OptResult ClientPeer::post(const ndk::SpAIBinder& service, int32_t keyCode,
                           const std::string& text) const {
    return CallService(mPeer, service, [&](IAudioRemoteConnect& remote, OptResult* result) {
        return remote.postMsg(keyCode, text, result);
    });
}

}  // namespace ar_test
