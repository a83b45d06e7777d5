// One client goes and another comes while the first one's death or failure is still being
// handled: what is done for the old client must leave the new one alone. Each test holds one
// thread at an exact log line while the other client registers.
#include <atomic>
#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "LifecycleFixture.h"
#include "service/LogTag.h"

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

// Alone, the failed registration still undoes what it did.
TEST_F(ClientTurnoverTest, FailedRegistrationAloneClosesTheDeviceItOpened) {
    FakeClient b("client-b");
    DieBeforeWatched(b);
    EXPECT_TRUE(Eventually([&] { return device.count("close") == 1; }));
    EXPECT_FALSE(log.matching(kWatchFailed).empty());
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init", "close"}));
    EXPECT_EQ(slot(), nullptr);
}

// A registration that found the device open did not open it, so its failure leaves it.
TEST_F(ClientTurnoverTest, FailedRegistrationLeavesADeviceItDidNotOpen) {
    FakeClient a("client-a");
    FakeClient b("client-b");
    ASSERT_EQ(a.registerWith(service).ret, 0);
    ASSERT_EQ(a.unregisterFrom(service).ret, 0);

    DieBeforeWatched(b);
    EXPECT_TRUE(FailedWithoutClosing());
    EXPECT_FALSE(log.matching(kWatchFailed).empty());
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init"}));
    EXPECT_NE(slot(), nullptr);
}

}  // namespace
}  // namespace ar_test
