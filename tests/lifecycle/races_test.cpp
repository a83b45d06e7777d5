// Registrations, deaths, postMsg handlers and upcalls that overlap. Each test drives one
// interleaving through gates in the fake device; a deadlock ends the run through the watchdog.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/InfoData.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include "LifecycleFixture.h"
#include "MessageCodes.h"

namespace ar_test {
namespace {

using ::aidl::vendor::qarvo::hardware::audioremote::InfoData;

const std::string kOpenResult40001 = R"({"sessionId":3,"OptRet":0})";

class RaceTest : public LifecycleTest {
  protected:
    OptResult registerOnThread(FakeClient& client) {
        return Bounded<OptResult>(
            "registration", [&] { return client.registerWith(service); }, Report(device));
    }
    bool logged(const std::string& text) const { return !log.matching(text).empty(); }
    int openCtrlSession(audio_remote_hw_device* dev) {
        return dev->open_ctrl_session_cb("dev-1", "svc-1", 0);
    }
};

TEST_F(RaceTest, ConcurrentRegistrationsOpenTheDeviceOnce) {
    FakeClient a("client-a");
    FakeClient b("client-b");
    Gate open;
    device.setHook("open", [&](audio_remote_hw_device*) { open.pass(); });

    Async<OptResult> first(
        "first registration", [&] { return a.registerWith(service); }, Report(device));
    ASSERT_TRUE(open.waitArrived());
    Async<OptResult> second(
        "second registration", [&] { return b.registerWith(service); }, Report(device));
    ASSERT_TRUE(Eventually([&] {
        return log.matching(
                      "funcname: registerSessionCallback, AudioRemoteConnect register "
                      "callback start")
                   .size() == 2;
    }));
    // The second load must wait for the first instead of opening a device of its own.
    EXPECT_FALSE(open.waitArrived(2, kSettle));
    ExpectConnectLockFree("while one load opens and another waits");
    open.open();

    EXPECT_EQ(first.join().ret, 0);
    EXPECT_EQ(second.join().ret, 0);
    EXPECT_EQ(device.count("open"), 1);
    EXPECT_EQ(device.count("init"), 1);
    EXPECT_EQ(device.openDevices(), 1);
}

TEST_F(RaceTest, DeathDuringASlowInitWaitsForTheLoad) {
    Gate init;
    std::atomic<int> upcallFromInit{0};
    device.setHook("init", [&](audio_remote_hw_device* dev) {
        init.pass();
        // The death waiting for this load holds no connectLock, so an upcall gets through.
        upcallFromInit = openCtrlSession(dev);
    });

    Async<int> load(
        "load", [] { return AudioRemoteConnect::loadConnectHwDev(); }, Report(device));
    ASSERT_TRUE(init.waitArrived());
    Async<int> death(
        "death handling",
        [&] {
            AudioRemoteConnect::BinderDied(object.get());
            return 0;
        },
        Report(device));
    ASSERT_TRUE(
        Eventually([&] { return logged("unInitModule: AudioRemoteConnect uninit enter;"); }));
    EXPECT_FALSE(
        Eventually([&] { return device.count("deinit") + device.count("close") > 0; }, kSettle));
    init.open();

    EXPECT_EQ(load.join(), 0);
    death.join();
    EXPECT_EQ(upcallFromInit, -1);  // no client registered
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init", "deinit", "close"}));
    EXPECT_EQ(device.callsAfterClose(), 0);
    EXPECT_EQ(slot(), nullptr);
}

// The teardown waits for a handler inside the device before deinit, so the device never sees
// deinit while one of its entry points runs.
TEST_F(RaceTest, DeathWhileAHandlerIsInsideTheDeviceWaitsForTheHandlerBeforeDeinit) {
    FakeClient client("posting-client");
    ASSERT_EQ(client.registerWith(service).ret, 0);
    Gate notify;
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(what);
    };
    device.setHook("notify_open_control_session_result", [&](audio_remote_hw_device*) {
        note("entry starts");
        notify.pass();
        note("entry ends");
    });
    device.setHook("deinit", [&](audio_remote_hw_device*) { note("deinit"); });
    device.setHook("close", [&](audio_remote_hw_device*) { note("close"); });

    Async<OptResult> post(
        "postMsg 40001", [&] { return client.post(service, 40001, kOpenResult40001); },
        Report(device));
    ASSERT_TRUE(notify.waitArrived());
    client.kill();
    ASSERT_TRUE(
        Eventually([&] { return logged("unInitModule: AudioRemoteConnect uninit enter;"); }));
    EXPECT_FALSE(Eventually([&] { return device.count("deinit") > 0; }, kSettle));

    notify.open();
    post.join();
    // The dead client's call failed at once; the handler leaves on the service's own time.
    DrainDeaths("death handling");
    EXPECT_TRUE(Eventually([&] { return device.count("close") == 1; }));
    EXPECT_EQ(order, (std::vector<std::string>{"entry starts", "entry ends", "deinit", "close"}));
    EXPECT_EQ(device.openDevices(), 0);
    EXPECT_EQ(device.callsAfterClose(), 0);
    EXPECT_EQ(slot(), nullptr);

    // A new client gets a fresh device.
    FakeClient next("next-client");
    EXPECT_EQ(next.registerWith(service).ret, 0);
    EXPECT_EQ(device.count("open"), 2);
    EXPECT_EQ(device.openDevices(), 1);
}

// A handler whose entry point makes an upcall while the teardown waits for it: the upcall is
// answered as without a client at once, the handler leaves and the teardown goes on.
TEST_F(RaceTest, HandlerWhoseEntryPointCallsAnUpcallDuringTheTeardownFinishes) {
    FakeClient client("posting-client");
    ASSERT_EQ(client.registerWith(service).ret, 0);
    Gate notify;
    std::atomic<int> upcallResult{0};
    device.setHook("notify_open_control_session_result", [&](audio_remote_hw_device* dev) {
        notify.pass();
        upcallResult = openCtrlSession(dev);
    });

    Async<OptResult> post(
        "postMsg 40001", [&] { return client.post(service, 40001, kOpenResult40001); },
        Report(device));
    ASSERT_TRUE(notify.waitArrived());
    client.kill();
    ASSERT_TRUE(
        Eventually([&] { return logged("unInitModule: AudioRemoteConnect uninit enter;"); }));
    notify.open();

    post.join();
    DrainDeaths("death handling");
    EXPECT_EQ(upcallResult, -1);
    EXPECT_EQ(Entries(device),
              (std::vector<std::string>{"open", "init", "notify_open_control_session_result",
                                        "deinit", "close"}));
    EXPECT_EQ(device.callsAfterClose(), 0);
    EXPECT_EQ(slot(), nullptr);
}

TEST_F(RaceTest, ClientPostingFromInsideItsAnswerWhileItsDeathIsHandled) {
    FakeClient client("answering-client");
    ASSERT_EQ(client.registerWith(service).ret, 0);
    audio_remote_hw_device* dev = device.lastOpened();
    Gate asked;
    std::atomic<int> postRet{1};
    client.setResponder([&](const ClientRequest& request) {
        ClientAnswer answer;
        if (request.kind == ClientRequest::Kind::SendMsg &&
            request.code == VIR_AUDIO_REMOTE::REQ_OPEN_CONTROL_SESSION) {
            asked.pass();
            postRet = client.post(service, 40001, kOpenResult40001).ret;
            answer.info = R"({"sessionId":5})";
        }
        return answer;
    });

    Async<int> upcall(
        "OpenCtrlSessionCB", [&] { return openCtrlSession(dev); }, Report(device));
    ASSERT_TRUE(asked.waitArrived());
    // The client dies while its answer, which posts, is still on its way.
    Async<int> death(
        "death handling",
        [&] {
            client.kill();
            binder_host::drainDeathNotifications();
            return 0;
        },
        Report(device));
    ASSERT_TRUE(
        Eventually([&] { return logged("BinderDied: AudioRemoteConnect BinderDied enter"); }));
    asked.open();

    // The upcall failed when the client died; what the dead client still tried to post never
    // left it, so the device hears nothing more from it.
    EXPECT_EQ(upcall.join(), -1);
    death.join();
    EXPECT_TRUE(Eventually([&] { return postRet != 1; }));
    EXPECT_EQ(postRet, kTransportFailed);
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init", "deinit", "close"}));
    EXPECT_EQ(device.callsAfterClose(), 0);
}

TEST_F(RaceTest, UpcallsFromInsideDeinitAndCloseAreAnsweredAsWithoutAClient) {
    FakeClient client("dying-client");
    ASSERT_EQ(client.registerWith(service).ret, 0);
    std::vector<int> results;
    device.setHook("deinit", [&](audio_remote_hw_device* dev) {
        results.push_back(openCtrlSession(dev));
        uint8_t bytes[4] = {1, 2, 3, 4};
        virtual_stream_data stream{0, sizeof bytes, {0, 0}, bytes};
        dev->write_stream_buffer_cb("dev-1", "svc-1", 7, stream);
        results.push_back(dev->read_stream_buffer_cb("dev-1", "svc-1", 7, stream));
    });
    device.setHook("close", [&](audio_remote_hw_device* dev) {
        results.push_back(dev->open_data_session_cb("dev-1", "svc-1", 1));
    });
    client.clearRequests();

    client.kill();
    DrainDeaths("death handling");

    EXPECT_EQ(results, (std::vector<int>{-1, 0, -1}));
    EXPECT_TRUE(logged("OpenCtrlSessionCB: connectInterface is null!~"));
    EXPECT_TRUE(logged("OpenDataSessionCB: connectInterface is null!~"));
    EXPECT_TRUE(logged("WriteStreamBufferCB: get connect service failed"));
    EXPECT_TRUE(logged("ReadStreamBufferCB: get connect service failed"));
    EXPECT_TRUE(client.requests().empty());
    EXPECT_EQ(device.count("close"), 1);
    ExpectConnectLockFree("after the teardown");
}

TEST_F(RaceTest, InitReachesTheClientWhileAnotherRegistrationWaitsForTheLoad) {
    FakeClient a("client-a");
    FakeClient b("client-b");
    b.setAnswer(ClientAnswer{false, 0, R"({"sessionId":42})", {}});
    Gate init;
    std::atomic<int> upcallFromInit{0};
    device.setHook("init", [&](audio_remote_hw_device* dev) {
        init.pass();
        upcallFromInit = openCtrlSession(dev);
    });

    Async<OptResult> first(
        "first registration", [&] { return a.registerWith(service); }, Report(device));
    ASSERT_TRUE(init.waitArrived());
    Async<OptResult> second(
        "second registration", [&] { return b.registerWith(service); }, Report(device));
    // The waiting registration has stored its callback and holds no lock the init needs.
    ASSERT_TRUE(Eventually([&] { return Stores(b); }));
    init.open();

    EXPECT_EQ(first.join().ret, 0);
    EXPECT_EQ(second.join().ret, 0);
    EXPECT_EQ(upcallFromInit, 42);
    EXPECT_EQ(device.count("open"), 1);
}

// A callback of a client process whose binder nobody keeps: every asBinder hands out a fresh
// binder with its only reference. The library's link and unlink must hold that reference
// while they use the binder (the bare handle of GetBinder would already be freed).
class UncachedCallback : public IAudioRemoteConnectCallback {
  public:
    explicit UncachedCallback(binder_host::PeerId peer) : mPeer(peer) {}

    ndk::SpAIBinder asBinder() override {
        static AIBinder_Class* clazz = AIBinder_Class_define(
            "test.UncachedCallback", [](void* args) { return args; }, [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                return STATUS_UNKNOWN_TRANSACTION;
            });
        binder_host::PeerScope scope(mPeer);
        return ndk::SpAIBinder(AIBinder_new(clazz, nullptr));
    }
    bool isRemote() override { return true; }
    ndk::ScopedAStatus readStreamBuffer(InfoData*, OptResult* r) override { return ok(r); }
    ndk::ScopedAStatus writeStreamBuffer(const InfoData&, OptResult* r) override { return ok(r); }
    ndk::ScopedAStatus sendMsg(int32_t, const std::string&, OptResult* r) override { return ok(r); }
    ndk::ScopedAStatus getInterfaceVersion(int32_t* v) override {
        *v = IAudioRemoteConnectCallback::version;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus getInterfaceHash(std::string* h) override {
        *h = IAudioRemoteConnectCallback::hash;
        return ndk::ScopedAStatus::ok();
    }

  private:
    static ndk::ScopedAStatus ok(OptResult* r) {
        r->ret = 0;
        return ndk::ScopedAStatus::ok();
    }
    binder_host::PeerId mPeer;
};

TEST_F(RaceTest, LinkAndUnlinkHoldTheirOwnReferenceToTheCallbacksBinder) {
    auto callback = ndk::SharedRefBase::make<UncachedCallback>(binder_host::newPeer("uncached"));
    OptResult result;
    result.ret = 9;
    ASSERT_TRUE(object->registerSessionCallback(callback, &result).isOk());
    EXPECT_EQ(result.ret, 0);

    EXPECT_TRUE(object->unRegisterSessionCallback(&result).isOk());
    EXPECT_FALSE(
        logged("unregisterHidlDeathRecipient: Unable to unlink to callback  binder is null"));
    EXPECT_EQ(StoredCallback(), nullptr);
}

}  // namespace
}  // namespace ar_test
