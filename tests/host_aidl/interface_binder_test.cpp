// How binders become interface objects, what a proxy reports about the interface, and how a
// proxy behaves once its peer is dead.
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/BpAudioRemoteConnect.h>
#include <aidl/vendor/qarvo/hardware/audioremote/BpAudioRemoteConnectCallback.h>
#include <android/binder_parcel_utils.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "TestInterfaces.h"

namespace host_aidl_test {
namespace {

using ::aidl::vendor::qarvo::hardware::audioremote::BpAudioRemoteConnect;
using ::aidl::vendor::qarvo::hardware::audioremote::BpAudioRemoteConnectCallback;

// The last line of the frozen version's .hash file, as the device build stamps it in.
std::string FrozenHash() {
    std::ifstream file(AR_FROZEN_HASH_FILE);
    std::string line;
    std::string last;
    while (std::getline(file, line))
        last = line;
    return last;
}

const std::string kHash = FrozenHash();

// One object of each interface, both living in a peer of their own.
class InterfaceBinder : public ::testing::Test {
  protected:
    void SetUp() override {
        peer = binder_host::newPeer("owner");
        binder_host::PeerScope scope(peer);
        connect = ndk::SharedRefBase::make<RecordingConnect>();
        callback = ndk::SharedRefBase::make<RecordingCallback>();
        connectBinder = connect->asBinder();
        callbackBinder = callback->asBinder();
    }

    binder_host::PeerId peer = binder_host::kSelfPeer;
    std::shared_ptr<RecordingConnect> connect;
    std::shared_ptr<RecordingCallback> callback;
    ndk::SpAIBinder connectBinder;
    ndk::SpAIBinder callbackBinder;
};

TEST_F(InterfaceBinder, OwnPeerGetsTheLocalObjectOtherPeersAProxy) {
    {
        binder_host::PeerScope scope(peer);
        EXPECT_EQ(IAudioRemoteConnect::fromBinder(connectBinder), connect);
        EXPECT_EQ(IAudioRemoteConnectCallback::fromBinder(callbackBinder), callback);
    }
    auto connectProxy = IAudioRemoteConnect::fromBinder(connectBinder);
    auto callbackProxy = IAudioRemoteConnectCallback::fromBinder(callbackBinder);
    EXPECT_NE(std::dynamic_pointer_cast<BpAudioRemoteConnect>(connectProxy), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<BpAudioRemoteConnectCallback>(callbackProxy), nullptr);
    EXPECT_TRUE(connectProxy->isRemote());
    EXPECT_EQ(connectProxy->asBinder(), connectBinder);
}

TEST_F(InterfaceBinder, NullAndForeignBindersGiveNoInterface) {
    EXPECT_EQ(IAudioRemoteConnect::fromBinder(ndk::SpAIBinder()), nullptr);
    EXPECT_EQ(IAudioRemoteConnectCallback::fromBinder(ndk::SpAIBinder()), nullptr);
    EXPECT_EQ(IAudioRemoteConnect::fromBinder(callbackBinder), nullptr);
    EXPECT_EQ(IAudioRemoteConnectCallback::fromBinder(connectBinder), nullptr);
}

TEST_F(InterfaceBinder, ProxiesReportDescriptorVersionAndHash) {
    EXPECT_STREQ(IAudioRemoteConnect::descriptor,
                 "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect");
    EXPECT_STREQ(IAudioRemoteConnectCallback::descriptor,
                 "vendor.qarvo.hardware.audioremote.IAudioRemoteConnectCallback");
    EXPECT_STREQ(AIBinder_Class_getDescriptor(AIBinder_getClass(connectBinder.get())),
                 IAudioRemoteConnect::descriptor);
    EXPECT_STREQ(AIBinder_Class_getDescriptor(AIBinder_getClass(callbackBinder.get())),
                 IAudioRemoteConnectCallback::descriptor);

    auto connectProxy = IAudioRemoteConnect::fromBinder(connectBinder);
    auto callbackProxy = IAudioRemoteConnectCallback::fromBinder(callbackBinder);
    int32_t version = 0;
    std::string hash;
    ASSERT_TRUE(connectProxy->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(connectProxy->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, kHash);
    version = 0;
    hash.clear();
    ASSERT_TRUE(callbackProxy->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(callbackProxy->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, kHash);
}

// The codes are written out as the generator computes them, not taken from the header, so
// that a wrong constant there cannot hide.
TEST_F(InterfaceBinder, StubsAnswerTheMetaCallsAtTheGeneratorsCodes) {
    constexpr transaction_code_t kVersionCode = FIRST_CALL_TRANSACTION + 16777214;
    constexpr transaction_code_t kHashCode = FIRST_CALL_TRANSACTION + 16777213;
    for (const ndk::SpAIBinder& binder : {connectBinder, callbackBinder}) {
        SCOPED_TRACE(AIBinder_Class_getDescriptor(AIBinder_getClass(binder.get())));
        auto call = [&](transaction_code_t code, ndk::ScopedAParcel* reply) {
            ndk::ScopedAParcel request;
            ASSERT_EQ(AIBinder_prepareTransaction(binder.get(), request.getR()), STATUS_OK);
            ASSERT_EQ(AIBinder_transact(binder.get(), code, request.getR(), reply->getR(), 0),
                      STATUS_OK);
            ndk::ScopedAStatus status;
            ASSERT_EQ(AParcel_readStatusHeader(reply->get(), status.getR()), STATUS_OK);
            ASSERT_TRUE(status.isOk());
        };
        ndk::ScopedAParcel versionReply;
        call(kVersionCode, &versionReply);
        int32_t version = 0;
        ASSERT_EQ(AParcel_readInt32(versionReply.get(), &version), STATUS_OK);
        EXPECT_EQ(version, 1);

        ndk::ScopedAParcel hashReply;
        call(kHashCode, &hashReply);
        std::string hash;
        ASSERT_EQ(ndk::AParcel_readString(hashReply.get(), &hash), STATUS_OK);
        EXPECT_EQ(hash, kHash);
    }
}

TEST_F(InterfaceBinder, ProxyKeepsVersionAndHashOnceAsked) {
    auto proxy = IAudioRemoteConnect::fromBinder(connectBinder);
    int32_t version = 0;
    std::string hash;
    ASSERT_TRUE(proxy->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(proxy->getInterfaceHash(&hash).isOk());

    binder_host::killPeer(peer);
    version = 0;
    hash.clear();
    EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, kHash);
}

TEST_F(InterfaceBinder, EveryCallOnADeadPeerFailsAsATransportError) {
    auto connectProxy = IAudioRemoteConnect::fromBinder(connectBinder);
    auto callbackProxy = IAudioRemoteConnectCallback::fromBinder(callbackBinder);
    binder_host::killPeer(peer);

    OptResult result{77, "sentinel"};
    int32_t version = 0;
    std::string hash;
    InfoData info;
    const std::vector<std::pair<const char*, std::function<ndk::ScopedAStatus()>>> calls = {
        {"registerSessionCallback",
         [&] { return connectProxy->registerSessionCallback(nullptr, &result); }},
        {"unRegisterSessionCallback",
         [&] { return connectProxy->unRegisterSessionCallback(&result); }},
        {"postMsg", [&] { return connectProxy->postMsg(40001, "{}", &result); }},
        {"connect getInterfaceVersion",
         [&] { return connectProxy->getInterfaceVersion(&version); }},
        {"connect getInterfaceHash", [&] { return connectProxy->getInterfaceHash(&hash); }},
        {"readStreamBuffer", [&] { return callbackProxy->readStreamBuffer(&info, &result); }},
        {"writeStreamBuffer", [&] { return callbackProxy->writeStreamBuffer(info, &result); }},
        {"sendMsg", [&] { return callbackProxy->sendMsg(60001, "{}", &result); }},
        {"callback getInterfaceVersion",
         [&] { return callbackProxy->getInterfaceVersion(&version); }},
        {"callback getInterfaceHash", [&] { return callbackProxy->getInterfaceHash(&hash); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        ndk::ScopedAStatus status = call.second();
        EXPECT_FALSE(status.isOk());
        EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED);
    }
    EXPECT_EQ(result, (OptResult{77, "sentinel"}));
    EXPECT_TRUE(connect->calls.empty());
    EXPECT_TRUE(callback->calls.empty());
}

}  // namespace
}  // namespace host_aidl_test
