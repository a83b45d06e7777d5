// One client goes and another comes while the first one's death or failure is still being
// handled: what is done for the old client must leave the new one alone. Each test holds one
// thread at an exact log line while the other client registers.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>
#include <toolkit/ChildProcess.h>

#include "JsonTexts.h"
#include "LifecycleFixture.h"
#include "LogTag.h"
#include "PrivateFolder.h"

namespace ar_test {
namespace {

// Holds the first thread that logs `line` until open(); other lines and threads pass.
class HoldAtLine {
  public:
    explicit HoldAtLine(std::string line)
        : mLine(std::move(line)),
          mHook([this](int, const std::string& tag, const std::string& text) {
              if (tag == VIR_AUDIO_REMOTE::kLogTag && text == mLine && !mTaken.exchange(true)) {
                  mGate.pass();
              }
          }) {}
    bool waitHeld() { return mGate.waitArrived(); }
    void open() { mGate.open(); }

  private:
    std::string mLine;
    std::atomic<bool> mTaken{false};
    Gate mGate;
    host_log::ScopedLineHook mHook;
};

// Runs `program` with --seconds 0.2, its log in `logPath`; its exit code (-1 if none).
int RunProgram(const char* program, const std::string& logPath) {
    toolkit::ChildSpec spec({program, "--seconds", "0.2"});
    spec.stderrPath = logPath;
    const toolkit::Finished finished = toolkit::runToEnd(spec, std::chrono::seconds(60));
    return finished.started && !finished.timedOut ? finished.status.exitCode() : -1;
}

constexpr const char* kWatchFailed = "registerSessionCallback: registerHidlDeathRecipient faild !";

class ClientTurnoverTest : public LifecycleTest {
  protected:
    // `client` registers and its process dies just before the service watches its binder: the
    // client's own call fails at once, and the service goes on to find the binder dead.
    void DieBeforeWatched(FakeClient& client) {
        HoldAtLine watching("registerHidlDeathRecipient: AudioRemoteConnect aidl death start");
        Async<OptResult> call(
            "registration of the dying client", [&] { return client.registerWith(service); },
            Report(device));
        ASSERT_TRUE(watching.waitHeld());
        client.kill();
        EXPECT_EQ(call.join().ret, kTransportFailed);
        watching.open();
    }
    // The failed registration has given up, and no close follows for a while.
    bool FailedWithoutClosing() {
        return Eventually([&] { return !log.matching(kWatchFailed).empty(); }) &&
               !Eventually([&] { return device.count("close") > 0; }, kSettle);
    }
};

// A's death notice is under way when B registers: the notice is A's, so B keeps its callback,
// its watch and its device, and B's own death is noticed later.
TEST_F(ClientTurnoverTest, LateDeathNoticeOfTheOldClientLeavesTheNewOneAlone) {
    FakeClient a("client-a");
    FakeClient b("client-b");
    ASSERT_EQ(a.registerWith(service).ret, 0);

    HoldAtLine notice("BinderDied: AudioRemoteConnect BinderDied enter");
    a.kill();
    ASSERT_TRUE(notice.waitHeld());
    EXPECT_EQ(b.registerWith(service).ret, 0);
    notice.open();
    DrainDeaths();

    EXPECT_TRUE(Stores(b));
    EXPECT_EQ(device.count("deinit"), 0);
    EXPECT_EQ(device.count("close"), 0);
    EXPECT_NE(slot(), nullptr);
    EXPECT_FALSE(log.matching("BinderDied: the registered client is alive, notice for an earlier "
                              "one ignored")
                     .empty());

    b.kill();
    DrainDeaths();
    EXPECT_EQ(StoredCallback(), nullptr);
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init", "deinit", "close"}));
}

// B opened the device and died before the service watched its binder; C registered meanwhile
// and was told 0 on B's device. B's failure path must not close it under C.
TEST_F(ClientTurnoverTest, FailedRegistrationDoesNotCloseTheDeviceOfALaterClient) {
    FakeClient b("client-b");
    FakeClient c("client-c");

    HoldAtLine failure(kWatchFailed);
    DieBeforeWatched(b);
    ASSERT_TRUE(failure.waitHeld());
    EXPECT_EQ(c.registerWith(service).ret, 0);
    failure.open();

    EXPECT_TRUE(FailedWithoutClosing());
    EXPECT_TRUE(Stores(c));
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init"}));
    EXPECT_NE(slot(), nullptr);

    // C is fully served: its death tears the device down.
    c.kill();
    DrainDeaths();
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init", "deinit", "close"}));
}

// A failed death link leaves nobody watched, so the device goes, whoever opened it, unless
// another client's registration holds the slot (the test above).
struct FailedLinkCase {
    const char* name;
    // What came before the dying client registered: none, or a client that registered and
    // then unregistered, or one still registered.
    enum { kAlone, kEarlierClientLeft, kEarlierClientStays } before;
};

class FailedLinkTest : public ClientTurnoverTest,
                       public ::testing::WithParamInterface<FailedLinkCase> {};

TEST_P(FailedLinkTest, ClosesTheDevice) {
    FakeClient a("client-a");
    FakeClient b("client-b");
    if (GetParam().before != FailedLinkCase::kAlone) {
        ASSERT_EQ(a.registerWith(service).ret, 0);
    }
    if (GetParam().before == FailedLinkCase::kEarlierClientLeft) {
        ASSERT_EQ(a.unregisterFrom(service).ret, 0);
    }

    DieBeforeWatched(b);
    EXPECT_TRUE(Eventually([&] { return device.count("close") == 1; }));
    EXPECT_FALSE(log.matching(kWatchFailed).empty());
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init", "close"}));
    EXPECT_EQ(slot(), nullptr);

    // The next client starts on a fresh device.
    FakeClient next("client-next");
    EXPECT_EQ(next.registerWith(service).ret, 0);
    EXPECT_EQ(device.openDevices(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    After, FailedLinkTest,
    ::testing::Values(FailedLinkCase{"Nothing", FailedLinkCase::kAlone},
                      FailedLinkCase{"AClientThatLeft", FailedLinkCase::kEarlierClientLeft},
                      FailedLinkCase{"AClientItReplaced", FailedLinkCase::kEarlierClientStays}),
    [](const ::testing::TestParamInfo<FailedLinkCase>& info) { return info.param.name; });

// The callback a registration stored is gone from the slot when it comes to link it: nobody
// is left to watch, so the registration fails as with no binder, and the device goes.
struct EmptySlotCase {
    const char* name;
    // How the callback goes between its store and its link.
    enum {
        kUnregisteredFromInit,  // the client unregisters while the device initialises
        kSessionRefused         // the client's session is refused just before the link
    } meanwhile;
};

class EmptySlotAtLinkTest : public ClientTurnoverTest,
                            public ::testing::WithParamInterface<EmptySlotCase> {};

TEST_P(EmptySlotAtLinkTest, FailsAsWithoutABinderAndClosesTheDevice) {
    FakeClient a("client-a");
    OptResult registered;
    if (GetParam().meanwhile == EmptySlotCase::kUnregisteredFromInit) {
        device.setHook("init", [&](audio_remote_hw_device*) { a.unregisterFrom(service); });
        registered = a.registerWith(service);
    } else {
        HoldAtLine watching("registerHidlDeathRecipient: AudioRemoteConnect aidl death start");
        Async<OptResult> registration(
            "registration of a", [&] { return a.registerWith(service); }, Report(device));
        ASSERT_TRUE(watching.waitHeld());
        device.setResult("register_session", -1);
        EXPECT_EQ(a.post(service, 40004, SessionText("dev-1", "svc-1", 0)).ret, -3);
        watching.open();
        registered = registration.join();
    }

    EXPECT_EQ(registered.ret, -1);
    EXPECT_TRUE(
        log.contains(ANDROID_LOG_ERROR,
                     "registerHidlDeathRecipient: Unable to link to callback  binder is null"));
    EXPECT_FALSE(log.matching(kWatchFailed).empty());
    EXPECT_EQ(StoredCallback(), nullptr);
    EXPECT_EQ(slot(), nullptr);
    EXPECT_EQ(device.count("deinit"), 0);
    EXPECT_EQ(device.count("close"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, EmptySlotAtLinkTest,
    ::testing::Values(EmptySlotCase{"UnregisteredFromInit", EmptySlotCase::kUnregisteredFromInit},
                      EmptySlotCase{"SessionRefused", EmptySlotCase::kSessionRefused}),
    [](const ::testing::TestParamInfo<EmptySlotCase>& info) { return info.param.name; });

// Between storing its callback and watching it, a registration may be overtaken by a later
// one, which stores its callback and watches it. The earlier one still links the callback it
// stored itself, through the later one's handle, so the later client's watch stays: whichever
// dies first, the last client to die closes the device.
class WatchOwnTest : public ClientTurnoverTest, public ::testing::WithParamInterface<bool> {
  protected:
    void kill(FakeClient& client) {
        client.kill();
        DrainDeaths();
    }
};

TEST_P(WatchOwnTest, TheLastClientToDieClosesTheDevice) {
    const bool bDiesFirst = GetParam();
    FakeClient a("client-a");
    FakeClient b("client-b");
    {
        HoldAtLine watching("registerHidlDeathRecipient: AudioRemoteConnect aidl death start");
        Async<OptResult> registration(
            "registration of a", [&] { return a.registerWith(service); }, Report(device));
        ASSERT_TRUE(watching.waitHeld());
        EXPECT_EQ(b.registerWith(service).ret, 0);
        EXPECT_EQ(b.post(service, 40004, SessionText("dev-1", "svc-1", 0)).ret, 0);
        EXPECT_TRUE(Stores(b));
        watching.open();
        EXPECT_EQ(registration.join().ret, 0) << "a was not told 0";
    }

    kill(bDiesFirst ? b : a);
    EXPECT_NE(slot(), nullptr) << "the first death closed the device";
    kill(bDiesFirst ? a : b);
    EXPECT_EQ(slot(), nullptr) << "nobody is left, the device is open";
    EXPECT_EQ(Entries(device),
              (std::vector<std::string>{"open", "init", "register_session", "deinit", "close"}));
}

INSTANTIATE_TEST_SUITE_P(WhileARegistrationWaitsToWatch, WatchOwnTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "TheLaterClientDiesFirst" : "TheEarlierDiesFirst";
                         });

// A process that was told 0 stays so after its registration is gone: a refusal it posts
// later is for that registration, and leaves a registration of its own still under way.
TEST_F(ClientTurnoverTest, ALateRefusalLeavesARegistrationUnderWayOfTheSameProcess) {
    FakeClient a("client-a");
    FakeClient b("client-b");
    ASSERT_EQ(a.registerWith(service).ret, 0);
    ASSERT_EQ(a.unregisterFrom(service).ret, 0);
    {
        HoldAtLine watching("registerHidlDeathRecipient: AudioRemoteConnect aidl death start");
        Async<OptResult> registration(
            "registration of b", [&] { return b.registerWith(service); }, Report(device));
        ASSERT_TRUE(watching.waitHeld());
        device.setResult("register_session", -1);
        EXPECT_EQ(a.post(service, 40004, SessionText("dev-1", "svc-1", 0)).ret, -3);
        watching.open();
        EXPECT_EQ(registration.join().ret, 0) << "the late refusal took b's registration";
    }
    EXPECT_TRUE(Stores(b));
    b.kill();
    DrainDeaths();
    EXPECT_EQ(slot(), nullptr);
    EXPECT_EQ(Entries(device),
              (std::vector<std::string>{"open", "init", "register_session", "deinit", "close"}));
}

// A client that registered twice and then unregistered is gone for good: each of its calls
// brings a proxy of its own, so its registrations are known by its binder. Another client's
// death must not store it again, and the device closes.
TEST_F(ClientTurnoverTest, AClientThatRegisteredTwiceAndLeftIsNotServedAgain) {
    FakeClient a("client-a");
    FakeClient b("client-b");
    ASSERT_EQ(a.registerWith(service).ret, 0);
    ASSERT_EQ(a.registerWith(service).ret, 0);
    ASSERT_EQ(a.unregisterFrom(service).ret, 0);
    EXPECT_EQ(StoredCallback(), nullptr);

    ASSERT_EQ(b.registerWith(service).ret, 0);
    b.kill();
    DrainDeaths();
    EXPECT_EQ(StoredCallback(), nullptr) << "the client that left was stored again";
    EXPECT_EQ(slot(), nullptr);
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init", "deinit", "close"}));
}

// A process's refused session registration takes its own callback with it, not that of a
// client in another process which registered in between. The other process is the sample
// client, which registers its callback and then a session; this test process's client
// registers while the device is deciding on that session, and the device refuses it.
TEST_F(ClientTurnoverTest, ARefusedSessionLeavesTheCallbackOfAnotherProcess) {
    const PrivateFolder folder("turnover", "AUDIOREMOTE_BINDER_DIR");
    ASSERT_FALSE(folder.path().empty());
    ASSERT_TRUE(binder_host::serveOtherProcesses());

    FakeClient local("client-here");
    std::atomic<int> sessions{0};
    device.setResult("register_session", -1);
    device.setHook("register_session", [&](audio_remote_hw_device*) {
        if (sessions++ == 0) {
            EXPECT_EQ(local.registerWith(service).ret, 0);
        }
    });

    const std::string clientLog = folder.file("client.log");
    const int exitCode = Bounded<int>(
        "the sample client", [&] { return RunProgram(AR_CLIENT_PROGRAM, clientLog); },
        Report(device));
    EXPECT_GT(exitCode, 0) << "the session was not refused";
    EXPECT_EQ(sessions.load(), 1);
    DrainDeaths();

    EXPECT_TRUE(Stores(local)) << "the refusal took the other process's callback";
    EXPECT_NE(slot(), nullptr);
    local.kill();
    DrainDeaths();
    EXPECT_EQ(slot(), nullptr);
}

}  // namespace
}  // namespace ar_test
