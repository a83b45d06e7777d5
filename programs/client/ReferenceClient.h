// A remote client of the audio remote service, written only against the binder NDK and the
// generated NDK interface. It finds the service by its instance name, watches it for death,
// registers its callback and sessions, and answers the device: each open gets a new session
// id and its result is posted afterwards from a thread of its own; every byte written to a data
// session comes back to that session's reads in the same order. It is made of parts: the link
// to the service (ServiceLink), the answers to the session requests (SessionAnswers), the
// streams (SessionStreams), the posting thread (PostWorker), and a conduct (ClientConduct)
// where another client answers differently.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnect.h>
#include <aidl/vendor/qarvo/hardware/audioremote/InfoData.h>
#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>
#include <android/binder_auto_utils.h>

#include "ClientCalls.h"
#include "ClientStats.h"
#include "ServiceInstance.h"
#include "ServiceLink.h"
#include "SessionAnswers.h"
#include "SessionStreams.h"

namespace audioremote {

using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::IAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;
using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

struct ClientOptions {
    std::string serviceInstance = VIR_AUDIO_REMOTE::kServiceInstance;
    std::string deviceId = "sim-remote-device-01";
    std::string serviceId = "audio-remote";
    int32_t deviceType = 0;
    // How long connect() looks for the service.
    std::chrono::milliseconds serviceTimeout{5000};
    // Keep what each data session writes, for a WAV file; otherwise only its loopback holds
    // bytes, until they are read back.
    bool keepAudio = false;
    // Called on the thread that answered or made each call, once it is over.
    CallHook onCall;
};

class ReferenceClient;

// Where clients answer differently (the checker's scripted client, the tests' client), each a
// part given when the client is made. One left empty answers as the reference client does.
// Each is called with the client it is part of.
struct ClientConduct {
    // How an open is answered: by default accepted, its result OptRet 0.
    std::function<OpenAnswer(ReferenceClient& client, bool control)> answerOpen;
    // Where a result owed for an answered request goes once the answer is made: by default
    // queued for the client's own posting thread (queueResult).
    std::function<void(ReferenceClient& client, int32_t keyCode, std::string text)> deliverResult;
    // Inside each stream call, before it is served: `count` is that kind's count so far.
    std::function<void(ReferenceClient& client, bool read, int32_t sessionId, uint32_t count)>
        beforeStreamCall;
    // After a read was filled from the loopback; may reshape or pace it.
    std::function<void(ReferenceClient& client, int32_t sessionId, uint32_t len,
                       std::vector<uint8_t>* data)>
        afterRead;
};

class ReferenceClient : public BnAudioRemoteConnectCallback {
  public:
    static std::shared_ptr<ReferenceClient> create(ClientOptions options = {},
                                                   ClientConduct conduct = {});
    // Made with ndk::SharedRefBase::make, as every binder object is.
    explicit ReferenceClient(ClientOptions options, ClientConduct conduct = {},
                             CallScope scope = {});
    ~ReferenceClient() override;

    // Finds the service, watches it for death, and registers the callback: the service's ret,
    // or kClientNoService / kClientTransportFailed. Called again after the service died, it
    // registers with the service that replaced it.
    int32_t connect();
    // Key code 40004 / 40005 with the client's ids (or this service id), posted on the calling
    // thread: the ret.
    int32_t registerSession(const std::string& serviceId = "");
    int32_t unregisterSession(const std::string& serviceId = "");

    // The client stops using the service: results still queued are dropped, later calls
    // give kClientNoService.
    void stop();
    // True once every result queued so far has been posted.
    bool waitForPosts(std::chrono::milliseconds timeout);
    // True when the service the client last connected to died before `deadline`.
    bool waitForServiceDeath(std::chrono::steady_clock::time_point deadline);
    bool serviceDied() const;

    ClientStats stats() const;
    // Empty unless keepAudio.
    StreamAudio streamAudio() const;
    const ClientOptions& options() const;

    // Posts on the calling thread: the ret, or a client-side failure code.
    int32_t post(int32_t keyCode, const std::string& text);
    // A result owed to the device, queued for the client's posting thread.
    void queueResult(int32_t keyCode, std::string text);
    // A result owed to the device, posted on the calling thread and counted as the posting
    // thread counts its own.
    void postResult(int32_t keyCode, const std::string& text);

    ndk::ScopedAStatus readStreamBuffer(InfoData* info, OptResult* aidlReturn) override;
    ndk::ScopedAStatus writeStreamBuffer(const InfoData& info, OptResult* aidlReturn) override;
    ndk::ScopedAStatus sendMsg(int32_t code, const std::string& msg,
                               OptResult* aidlReturn) override;

    struct State;

  private:
    const ClientConduct mConduct;
    std::shared_ptr<State> mState;
};

}  // namespace audioremote
