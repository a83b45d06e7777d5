// The client's registration, its removal, and the reaction to the client's death.
#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>
#include <host/module_registry.h>

#include "LifecycleFixture.h"

namespace ar_test {
namespace {

class CallbackRegistrationTest : public LifecycleTest {
  protected:
    bool logged(int priority, const std::string& text) const {
        return log.contains(priority, text);
    }
    // Tells only that a notice reached BinderDied since the log was last cleared, not that it was
    // acted on: the line is logged even when the cookie is null.
    bool deathHandled() const {
        return logged(ANDROID_LOG_INFO, "BinderDied: AudioRemoteConnect BinderDied enter");
    }
};

TEST_F(CallbackRegistrationTest, NullArgumentsChangeNothingAndLeaveTheRecordAlone) {
    FakeClient client("null-args-client");
    OptResult untouched;
    // Differs from the record's default of 0, so even a reset of the record would be noticed.
    untouched.ret = 77;
    untouched.info = "as passed";

    OptResult result = untouched;
    EXPECT_TRUE(object->registerSessionCallback(nullptr, &result).isOk());
    EXPECT_EQ(result, untouched);
    EXPECT_TRUE(object->registerSessionCallback(client.proxy(), nullptr).isOk());
    EXPECT_EQ(StoredCallback(), nullptr);
    EXPECT_EQ(log.matching("registerSessionCallback: callback or aidlReturn is null").size(), 2u);
    // The arguments are checked before the device module is touched: a refused call does not even
    // open it.
    EXPECT_EQ(device.calls().size(), 0u);

    // A null record at unregistration keeps the callback.
    ASSERT_EQ(client.registerWith(service).ret, 0);
    // The refusal comes before any removal, so the client stays registered and can try again with
    // a proper record.
    EXPECT_TRUE(object->unRegisterSessionCallback(nullptr).isOk());
    EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "unRegisterSessionCallback: aidlReturn is null"));
    EXPECT_TRUE(Stores(client));
}

TEST_F(CallbackRegistrationTest, SecondRegistrationReusesTheDeviceAndOnlyItsClientIsWatched) {
    FakeClient first("first-client");
    FakeClient second("second-client");
    ASSERT_EQ(first.registerWith(service).ret, 0);
    ASSERT_EQ(second.registerWith(service).ret, 0);

    // Two registrations, one open and one init: the second client shares the device the first one
    // brought up.
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init"}));
    EXPECT_TRUE(
        logged(ANDROID_LOG_INFO, "loadConnectHwDev: connectHwDev already existed, skip init it."));
    EXPECT_TRUE(Stores(second));

    first.kill();
    // Waits for queued notices to be handled; without it the next check could pass merely because
    // a notice had not arrived yet.
    binder_host::drainDeathNotifications();
    EXPECT_FALSE(deathHandled());
    EXPECT_TRUE(Stores(second));
    EXPECT_NE(slot(), nullptr);

    // The second client holds the watch now, so its death is the one that clears the callback and
    // the slot.
    second.kill();
    binder_host::drainDeathNotifications();
    EXPECT_TRUE(deathHandled());
    EXPECT_EQ(StoredCallback(), nullptr);
    EXPECT_EQ(slot(), nullptr);
}

TEST_F(CallbackRegistrationTest, RefusedDeathLinkClosesTheDeviceWithoutDeinitAndKeepsTheCallback) {
    FakeClient dead("dead-client");
    // Dying before registration makes the death link itself fail, instead of producing a notice
    // later.
    dead.kill();
    binder_host::drainDeathNotifications();

    OptResult result;
    // Called on the object directly, because a dead client's own call would end in a transport
    // failure and bring back no record. The call status is still ok; the failure is told through
    // ret.
    EXPECT_TRUE(object->registerSessionCallback(dead.proxy(), &result).isOk());
    EXPECT_EQ(result.ret, -1);
    EXPECT_TRUE(Stores(dead));
    // No deinit here, unlike the teardown after a watched client's death, which runs deinit and
    // then close.
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init", "close"}));
    EXPECT_EQ(slot(), nullptr);
    EXPECT_TRUE(
        logged(ANDROID_LOG_WARN,
               "registerHidlDeathRecipient: Unable to link to callback death notifications"));
    EXPECT_TRUE(
        logged(ANDROID_LOG_ERROR, "registerSessionCallback: registerHidlDeathRecipient faild !"));

    // The next registration starts from an empty slot.
    FakeClient live("live-client");
    // Forgets the first open, init and close, so the list below shows the new registration alone.
    device.clearCalls();
    EXPECT_EQ(live.registerWith(service).ret, 0);
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init"}));
    EXPECT_EQ(device.openDevices(), 1);
}

TEST_F(CallbackRegistrationTest, UnloadableModuleFailsTheRegistrationButKeepsTheCallback) {
    // Both the registered module and the search path are taken away, so that no module can be
    // found by either route.
    host_hw::unregisterModule("audio", "r_connect");
    host_hw::setModuleSearchPath("/nonexistent-module-dir");
    FakeClient client("no-module-client");

    EXPECT_EQ(client.registerWith(service).ret, -1);
    EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "registerSessionCallback: load ConnectHwDev faild !"));
    // The callback remains stored although the client was told -1; a failed load does not undo
    // that step.
    EXPECT_TRUE(Stores(client));
    EXPECT_EQ(device.calls().size(), 0u);
    EXPECT_EQ(slot(), nullptr);
}

TEST_F(CallbackRegistrationTest, UnregistrationDropsTheWatchButLeavesTheDeviceOpen) {
    FakeClient client("leaving-client");
    ASSERT_EQ(client.registerWith(service).ret, 0);

    OptResult result = client.unregisterFrom(service);
    EXPECT_EQ(result.ret, 0);  // never written: the record's default
    EXPECT_EQ(StoredCallback(), nullptr);
    // Unregistering removes callback and watch only. The device stays open, so a later
    // registration can reuse it.
    EXPECT_NE(slot(), nullptr);

    // With the watch gone, this death must bring no notice and hence no deinit or close.
    client.kill();
    binder_host::drainDeathNotifications();
    EXPECT_FALSE(deathHandled());
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init"}));
}

TEST_F(CallbackRegistrationTest, UnregistrationWithNothingRegisteredOnlyLogs) {
    OptResult result;
    // A value other than the default 0, to show that the record is not written even when there is
    // nothing to remove.
    result.ret = 5;
    EXPECT_TRUE(object->unRegisterSessionCallback(&result).isOk());
    EXPECT_EQ(result.ret, 5);
    EXPECT_TRUE(
        logged(ANDROID_LOG_ERROR,
               "unregisterHidlDeathRecipient: Unable to unlink to callback  binder is null"));
}

TEST_F(CallbackRegistrationTest, DeathOfTheClientDropsItsCallbackAndClosesTheDevice) {
    FakeClient client("dying-client");
    ASSERT_EQ(client.registerWith(service).ret, 0);
    // Drops the lines of the registration, since the comparison below covers the whole log.
    log.clear();

    client.kill();
    binder_host::drainDeathNotifications();

    // The order matters as well: the notice is logged first, then the removal of the watch, then
    // the teardown of the device.
    EXPECT_EQ(
        ServerLines(log),
        (std::vector<Line>{
            {ANDROID_LOG_INFO, "BinderDied: AudioRemoteConnect BinderDied enter"},
            {ANDROID_LOG_INFO, "unregisterHidlDeathRecipient: AudioRemoteConnect aidl death start"},
            {ANDROID_LOG_INFO, "unInitModule: AudioRemoteConnect uninit enter;"}}));
    EXPECT_EQ(StoredCallback(), nullptr);
    EXPECT_EQ(slot(), nullptr);
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init", "deinit", "close"}));
}

TEST_F(CallbackRegistrationTest, DeathNoticeWithoutCookieTouchesNothing) {
    FakeClient client("cookieless-client");
    ASSERT_EQ(client.registerWith(service).ret, 0);
    log.clear();

    // Called by hand to stand for a notice that carries no cookie. Without one there is no service
    // object to act on, so the callback and the open device must both survive.
    AudioRemoteConnect::BinderDied(nullptr);

    EXPECT_EQ(ServerLines(log),
              (std::vector<Line>{
                  {ANDROID_LOG_INFO, "BinderDied: AudioRemoteConnect BinderDied enter"},
                  {ANDROID_LOG_WARN, "BinderDied: callback has died; nit cookie is null"}}));
    EXPECT_TRUE(Stores(client));
    EXPECT_NE(slot(), nullptr);
}

}  // namespace
}  // namespace ar_test
