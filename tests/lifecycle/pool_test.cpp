// The service's binder pool is bounded, as on the device: the teardown after a client's death
// must finish on the one pool thread it runs on.
#include <android/binder_process.h>
#include <gtest/gtest.h>

#include "LifecycleFixture.h"
#include "device/Upcalls.h"

namespace ar_test {
namespace {

TEST_F(LifecycleTest, TeardownFinishesOnTheOnlyPoolThreadWhileAnUpcallIsInFlight) {
    ASSERT_TRUE(ABinderProcess_setThreadPoolMaxThreadCount(1));
    FakeClient client("dying-client");
    ASSERT_EQ(client.registerWith(service).ret, 0);

    // The device thread waits inside an upcall; the client never answers it.
    Gate stuck;
    client.setResponder([&](const ClientRequest&) {
        stuck.pass();
        return ClientAnswer{};
    });
    Async<int> upcall(
        "upcall", [] { return VIR_AUDIO_REMOTE::OpenCtrlSessionCB("dev", "svc", 0); }, Report(device));
    ASSERT_TRUE(stuck.waitArrived());
    // deinit stops the device's threads, as a device does: it waits for the upcall to return.
    device.setHook("deinit", [&](audio_remote_hw_device*) { upcall.join(); });

    client.kill();
    DrainDeaths();
    EXPECT_EQ(device.count("deinit"), 1);
    EXPECT_EQ(device.count("close"), 1);
    EXPECT_EQ(slot(), nullptr);
    stuck.open();
}

}  // namespace
}  // namespace ar_test
