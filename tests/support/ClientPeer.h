// A client process for tests: a callback object that lives in a peer of its own, and the calls
// it makes on the service from there. Every client in the tests is made this way.
#pragma once

#include <climits>
#include <memory>
#include <string>

#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>
#include <android/binder_auto_utils.h>
#include <host/binder_host.h>

namespace ar_test {

using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

// The ret that a client's call reports when the call itself failed (a not-OK transport status,
// e.g. the client is dead, or no service behind the binder); info then says why.
constexpr int32_t kTransportFailed = INT32_MIN;

class ClientPeer {
  public:
    // The callback is made by `make`, inside the new peer, so its binder belongs to the client.
    template <typename Callback, typename... Args>
    static ClientPeer Make(const char* name, std::shared_ptr<Callback>& callback, Args&&... args) {
        const binder_host::PeerId peer = binder_host::newPeer(name);
        binder_host::PeerScope scope(peer);
        callback = ndk::SharedRefBase::make<Callback>(std::forward<Args>(args)...);
        return ClientPeer(peer, callback);
    }

    binder_host::PeerId peer() const { return mPeer; }
    ndk::SpAIBinder binder() const { return mBinder; }
    // The callback as the service process sees it: a proxy through the binder.
    std::shared_ptr<IAudioRemoteConnectCallback> proxy() const;

    // The client's process dies.
    void kill() const;

    // Through a proxy of the service's binder, acting for the client's peer.
    OptResult registerWith(const ndk::SpAIBinder& service) const;
    OptResult unregisterFrom(const ndk::SpAIBinder& service) const;
    OptResult post(const ndk::SpAIBinder& service, int32_t keyCode, const std::string& text) const;

  private:
    ClientPeer(binder_host::PeerId peer, std::shared_ptr<IAudioRemoteConnectCallback> callback);

    binder_host::PeerId mPeer;
    std::shared_ptr<IAudioRemoteConnectCallback> mCallback;
    ndk::SpAIBinder mBinder;
};

}  // namespace ar_test
