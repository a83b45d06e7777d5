// A well-behaved remote client of the audio remote service, in a simulated process of its
// own. It finds the service by its instance name, registers its callback and a session, and
// then answers the device's requests: each open gets a new session id, and the result is
// posted afterwards from a thread of its own; every byte written to it comes back to the reads
// in the same order. kill() ends its process, as a crash would.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/BnAudioRemoteConnectCallback.h>
#include <aidl/vendor/qarvo/hardware/audioremote/InfoData.h>
#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>
#include <android/binder_auto_utils.h>
#include <host/binder_host.h>

namespace arhost {

using ::aidl::vendor::qarvo::hardware::audioremote::BnAudioRemoteConnectCallback;
using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;
using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

struct SampleClientOptions {
    std::string peerName = "sample-client";
    // Act as this process itself (a client process of its own) rather than a simulated one.
    bool thisProcess = false;
    std::string serviceInstance = "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/default";
    std::string deviceId = "sim-remote-device-01";
    std::string serviceId = "audio-remote";
    int32_t deviceType = 0;
    // How long connect() looks for the service.
    std::chrono::milliseconds serviceTimeout{5000};
    // Nonzero: answer every open request with this ret and no session.
    int32_t refuseOpens = 0;
    // Post each result from inside the answer to the request, before answering, rather than
    // afterwards from the client's own thread.
    bool postInsideAnswers = false;
    // Nonzero: the client hangs inside that write, as a stuck process would, after calling
    // onHang.
    uint32_t hangAtWrite = 0;
    std::function<void()> onHang;
};

struct SampleClientStats {
    uint32_t controlOpens = 0;  // accepted, with a new session id
    uint32_t dataOpens = 0;
    uint32_t refusedOpens = 0;
    uint32_t controlCloses = 0;
    uint32_t dataCloses = 0;
    uint32_t parameterSets = 0;
    uint32_t unknownRequests = 0;
    uint32_t writes = 0;
    uint32_t reads = 0;
    uint64_t bytesReceived = 0;  // by writes
    uint64_t bytesReturned = 0;  // to reads
    uint32_t postsSent = 0;      // results posted from the client's own thread
    uint32_t postsFailed = 0;    // of those: transport failed or ret not 0
    int32_t lastSampleRate = 0;
    int32_t lastChannelMask = 0;
    int32_t lastAudioFormat = 0;
};

// Results of connect() and of the calls to the service besides the service's own ret.
constexpr int32_t kClientTransportFailed = INT32_MIN;
constexpr int32_t kClientNoService = INT32_MIN + 1;

class SampleClient : public BnAudioRemoteConnectCallback {
    struct Key {};

  public:
    static constexpr const char* kServiceInstance =
        "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/default";

    // A new client in a new peer of its own, or in this process (options.thisProcess).
    static std::shared_ptr<SampleClient> create(SampleClientOptions options = {});
    SampleClient(Key, SampleClientOptions options, binder_host::PeerId peer);
    ~SampleClient() override;

    binder_host::PeerId peer() const { return mPeer; }
    // The client's binder, made in its own peer.
    ndk::SpAIBinder binder();

    // Finds the service and registers the callback: the service's ret, or kClientNoService /
    // kClientTransportFailed.
    int32_t connect();
    // Key code 40004 / 40005 with the client's ids (or this service id), posted on the calling
    // thread: the ret.
    int32_t registerSession(const std::string& serviceId = "");
    int32_t unregisterSession(const std::string& serviceId = "");

    void setRefuseOpens(int32_t ret);
    // True once every result queued so far has been posted.
    bool waitForPosts(std::chrono::milliseconds timeout);
    // The client's process dies: no more posts, every call on its binder fails, and the
    // service's death watch fires.
    void kill();
    // True while something outside the client still holds its binder (the service does, from
    // registration until it lets the callback go).
    bool binderHeld();

    SampleClientStats stats() const;
    // Everything written to the client, in order.
    std::vector<uint8_t> receivedBytes() const;

    ndk::ScopedAStatus readStreamBuffer(InfoData* info, OptResult* aidlReturn) override;
    ndk::ScopedAStatus writeStreamBuffer(const InfoData& info, OptResult* aidlReturn) override;
    ndk::ScopedAStatus sendMsg(int32_t code, const std::string& msg,
                               OptResult* aidlReturn) override;

    struct State;

  private:
    int32_t post(int32_t keyCode, const std::string& text);

    const binder_host::PeerId mPeer;
    std::shared_ptr<State> mState;
};

}  // namespace arhost
