// A scriptable client process: its callback records every request from the service and
// answers as the test says; it also calls the service the way a remote client would.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>
#include <android/binder_auto_utils.h>
#include <host/binder_host.h>

#include "ClientPeer.h"

namespace ar_test {

using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

// What the client was asked. text: sendMsg's msg, or the InfoData's jsonMsg.
struct ClientRequest {
    enum class Kind { SendMsg, Write, Read } kind;
    int32_t code = 0;
    std::string text;
    int32_t dataType = 0;
    std::vector<uint8_t> data;
};

// failStatus: the method returns a not-OK status (EX_ILLEGAL_STATE). data: what a read answers
// with (ignored by the other methods).
struct ClientAnswer {
    bool failStatus = false;
    int32_t ret = 0;
    std::string info;
    std::vector<uint8_t> data;
};

class FakeClient {
  public:
    explicit FakeClient(const char* name = "fake-client");
    ~FakeClient();
    FakeClient(const FakeClient&) = delete;
    FakeClient& operator=(const FakeClient&) = delete;

    binder_host::PeerId peer() const { return mClient.peer(); }
    // The client's own object.
    std::shared_ptr<IAudioRemoteConnectCallback> local();
    // The callback as the service process sees it: a proxy through the binder.
    std::shared_ptr<IAudioRemoteConnectCallback> proxy();
    ndk::SpAIBinder binder() const { return mClient.binder(); }

    // The client's process dies.
    void kill();

    // The answer to every request from now on (default: OK status, ret 0, nothing else).
    void setAnswer(ClientAnswer answer);
    // Or compute each answer. Runs on the calling thread, acting for the client's peer, with no
    // lock of the fake held, so it may call the service.
    void setResponder(std::function<ClientAnswer(const ClientRequest&)> responder);

    std::vector<ClientRequest> requests() const;
    void clearRequests();

    // Calls on the service as this client would (ClientPeer's failure convention).
    OptResult registerWith(const ndk::SpAIBinder& service);
    OptResult unregisterFrom(const ndk::SpAIBinder& service);
    OptResult post(const ndk::SpAIBinder& service, int32_t keyCode, const std::string& text);

    class Callback;

  private:
    std::shared_ptr<Callback> mLocal;  // made by mClient, in the client's peer
    ClientPeer mClient;
};

}  // namespace ar_test
