// The reference client (programs/client) in a simulated process of the host binder, for the
// in-process road and the tests: every call it makes acts as its own peer, so the service
// sees a client process of its own, and kill() ends that process as a crash would. It can also
// refuse every open, as a client with no room for a session does.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <ReferenceClient.h>
#include <android/binder_auto_utils.h>
#include <host/binder_host.h>

namespace arhost {

using ::audioremote::ClientCall;
using ::audioremote::InfoData;
using ::audioremote::OptResult;
using SampleClientStats = ::audioremote::ClientStats;
using ::audioremote::kClientNoService;
using ::audioremote::kClientTransportFailed;

struct SampleClientOptions : ::audioremote::ClientOptions {
    std::string peerName = "sample-client";
    // Act as this process itself (a client process of its own) rather than a simulated one.
    bool thisProcess = false;
    // Nonzero: answer every open request with this ret and no session.
    int32_t refuseOpens = 0;
};

class SampleClient : public ::audioremote::ReferenceClient {
  public:
    // A new client in a new peer of its own, or in this process (options.thisProcess).
    static std::shared_ptr<SampleClient> create(SampleClientOptions options = {});
    SampleClient(SampleClientOptions options, binder_host::PeerId peer);

    binder_host::PeerId peer() const { return mPeer; }
    // The client's binder, made in its own peer.
    ndk::SpAIBinder binder();
    // As the reference client's, with the binder made in the client's peer first.
    int32_t connect();

    void setRefuseOpens(int32_t ret);
    // The client's process dies: no more posts, every call on its binder fails, and the
    // service's death watch fires.
    void kill();
    // True while something outside the client still holds its binder (the service does, from
    // registration until it lets the callback go).
    bool binderHeld();

  private:
    // Answers opens as setRefuseOpens said. The conduct is this class's own, so the client it
    // is called with is a SampleClient.
    static ::audioremote::ClientConduct refusingAsTold();
    ::audioremote::OpenAnswer openAnswer();

    const binder_host::PeerId mPeer;
    std::mutex mMutex;
    int32_t mRefuseOpens;
    ndk::ScopedAIBinder_Weak mWeakBinder;
};

}  // namespace arhost
