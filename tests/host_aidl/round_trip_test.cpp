// Every method, called through a proxy in one peer, reaches the implementation in another
// peer with its arguments, and its results come back the same way.
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/BpAudioRemoteConnectCallback.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "Descriptors.h"
#include "TestInterfaces.h"

namespace host_aidl_test {
namespace {

using ::aidl::vendor::qarvo::hardware::audioremote::BpAudioRemoteConnectCallback;

// The service lives in its own peer; the test thread talks to it as its client.
class ConnectRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        servicePeer = binder_host::newPeer("service");
        binder_host::PeerScope scope(servicePeer);
        service = ndk::SharedRefBase::make<RecordingConnect>();
        binder = service->asBinder();
    }

    std::shared_ptr<IAudioRemoteConnect> proxy() { return IAudioRemoteConnect::fromBinder(binder); }

    binder_host::PeerId servicePeer = binder_host::kSelfPeer;
    std::shared_ptr<RecordingConnect> service;
    ndk::SpAIBinder binder;
};

TEST_F(ConnectRoundTrip, PostMsgCarriesArgumentsAndResult) {
    struct Case {
        int32_t keyCode;
        std::string msg;
    };
    const std::vector<Case> cases = {
        {40001, R"({"sessionId":7,"OptRet":0})"},
        {-1, ""},
        {INT32_MIN, std::string(100000, 'x')},
        {INT32_MAX, std::string("with\0nul", 8)},
    };
    service->answer = OptResult{-192001, R"({"why":"bad"})"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyCode);
        OptResult result;
        ASSERT_TRUE(proxy()->postMsg(c.keyCode, c.msg, &result).isOk());
        EXPECT_EQ(service->keyCode, c.keyCode);
        EXPECT_EQ(service->msgData, c.msg);
        EXPECT_EQ(result, service->answer);
    }
}

TEST_F(ConnectRoundTrip, RegisterHandsTheServiceAProxyThatReachesTheClient) {
    auto client = ndk::SharedRefBase::make<RecordingCallback>();
    client->answer = OptResult{0, R"({"sessionId":3})"};
    service->answer = OptResult{0, ""};

    OptResult result{-1, "untouched"};
    ASSERT_TRUE(proxy()->registerSessionCallback(client, &result).isOk());
    EXPECT_EQ(result, service->answer);
    ASSERT_NE(service->callback, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<BpAudioRemoteConnectCallback>(service->callback), nullptr);

    // The service calls back from its own peer, as it would from a binder thread.
    OptResult answer;
    {
        binder_host::PeerScope scope(servicePeer);
        ASSERT_TRUE(service->callback->sendMsg(60001, "open", &answer).isOk());
    }
    EXPECT_EQ(client->code, 60001);
    EXPECT_EQ(client->msg, "open");
    EXPECT_EQ(answer, client->answer);
}

TEST_F(ConnectRoundTrip, RegisterPassesANullCallbackThrough) {
    OptResult result;
    ASSERT_TRUE(proxy()->registerSessionCallback(nullptr, &result).isOk());
    EXPECT_EQ(service->calls, std::vector<std::string>{"registerSessionCallback"});
    EXPECT_EQ(service->callback, nullptr);
}

TEST_F(ConnectRoundTrip, UnRegisterReturnsTheResult) {
    service->answer = OptResult{-3, "gone"};
    OptResult result;
    ASSERT_TRUE(proxy()->unRegisterSessionCallback(&result).isOk());
    EXPECT_EQ(service->calls, std::vector<std::string>{"unRegisterSessionCallback"});
    EXPECT_EQ(result, service->answer);
}

TEST_F(ConnectRoundTrip, AFailedStatusArrivesWithoutResults) {
    service->status.exception = EX_ILLEGAL_STATE;
    service->answer = OptResult{5, "must not arrive"};
    const OptResult untouched{77, "sentinel"};

    OptResult result = untouched;
    ndk::ScopedAStatus status = proxy()->postMsg(40001, "{}", &result);
    EXPECT_FALSE(status.isOk());
    EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_STATE);
    EXPECT_EQ(result, untouched);
}

// The client's callback lives in its own peer; the test thread calls it as the service would.
class CallbackRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        clientPeer = binder_host::newPeer("client");
        binder_host::PeerScope scope(clientPeer);
        client = ndk::SharedRefBase::make<RecordingCallback>();
        binder = client->asBinder();
    }

    std::shared_ptr<IAudioRemoteConnectCallback> proxy() {
        return IAudioRemoteConnectCallback::fromBinder(binder);
    }

    binder_host::PeerId clientPeer = binder_host::kSelfPeer;
    std::shared_ptr<RecordingCallback> client;
    ndk::SpAIBinder binder;
};

static std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST_F(CallbackRoundTrip, ReadStreamBufferSendsTheRecordAndReadsItBack) {
    Pipe pipe = Pipe::holding("abc");
    ASSERT_GE(pipe.readEnd.get(), 0);
    client->fill = {9, 8, 7};
    client->answer = OptResult{0, "filled"};

    InfoData info;
    info.jsonMsg = R"({"sessionId":1,"size":3})";
    info.dataType = 0;
    info.handle.fds.push_back(pipe.readEnd.dup());
    info.handle.ints = {5, -6};
    info.data = {1};

    OptResult result;
    ASSERT_TRUE(proxy()->readStreamBuffer(&info, &result).isOk());
    EXPECT_EQ(result, client->answer);
    EXPECT_NE(client->received.find(R"({"sessionId":1,"size":3})"), std::string::npos);
    EXPECT_EQ(client->receivedFdText, std::vector<std::string>{"abc"});

    EXPECT_EQ(info.jsonMsg, R"({"sessionId":1,"size":3})");
    EXPECT_EQ(info.dataType, 2);
    EXPECT_EQ(info.data, client->fill);
    EXPECT_EQ(info.handle.ints, (std::vector<int32_t>{5, -6}));
    ASSERT_EQ(info.handle.fds.size(), 1u);
    EXPECT_TRUE(sameFile(info.handle.fds[0].get(), pipe.readEnd.get()));
}

TEST_F(CallbackRoundTrip, LargeByteArraysTravelBothWays) {
    // The most a call carries is 1 MiB less 8 KiB, parcel and all.
    const std::vector<uint8_t> large = pattern(1000 * 1024 + 3);
    OptResult result;

    InfoData written;
    written.dataType = 2;
    written.data = large;
    ASSERT_TRUE(proxy()->writeStreamBuffer(written, &result).isOk());
    EXPECT_EQ(client->receivedData, large);

    client->fill = large;
    InfoData read;
    ASSERT_TRUE(proxy()->readStreamBuffer(&read, &result).isOk());
    EXPECT_EQ(read.data, large);
}

TEST_F(CallbackRoundTrip, SendMsgCarriesArgumentsAndResult) {
    client->answer = OptResult{0, R"({"sessionId":42})"};
    OptResult result;
    ASSERT_TRUE(proxy()->sendMsg(60003, R"({"deviceId":"d"})", &result).isOk());
    EXPECT_EQ(client->code, 60003);
    EXPECT_EQ(client->msg, R"({"deviceId":"d"})");
    EXPECT_EQ(result, client->answer);
}

TEST_F(CallbackRoundTrip, AFailedReadLeavesTheRecordAsItWas) {
    client->status.exception = EX_UNSUPPORTED_OPERATION;
    client->fill = {1, 2, 3};
    InfoData info;
    info.data = {4};
    OptResult result{77, "sentinel"};

    ndk::ScopedAStatus status = proxy()->readStreamBuffer(&info, &result);
    EXPECT_EQ(status.getExceptionCode(), EX_UNSUPPORTED_OPERATION);
    EXPECT_EQ(info.data, std::vector<uint8_t>{4});
    EXPECT_EQ(result, (OptResult{77, "sentinel"}));
}

TEST_F(CallbackRoundTrip, NoDescriptorOutlivesTheRecordsThatHeldIt) {
    Pipe pipe = Pipe::holding("");
    ASSERT_GE(pipe.readEnd.get(), 0);
    // The first call opens the connection it travels on.
    InfoData first;
    OptResult ignored;
    ASSERT_TRUE(proxy()->writeStreamBuffer(first, &ignored).isOk());
    const int before = openDescriptorCount();
    for (int i = 0; i < 3; ++i) {
        InfoData info;
        info.handle.fds.push_back(pipe.readEnd.dup());
        info.handle.fds.push_back(pipe.writeEnd.dup());
        OptResult result;
        ASSERT_TRUE(proxy()->readStreamBuffer(&info, &result).isOk());
        ASSERT_TRUE(proxy()->writeStreamBuffer(info, &result).isOk());
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace host_aidl_test
