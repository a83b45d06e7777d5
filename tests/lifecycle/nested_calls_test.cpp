// A client that calls the service from inside its answer to an upcall. The nested call comes
// back on the device's thread, which holds connectLock for that upcall; none of these may
// deadlock on it.
#include <functional>
#include <memory>
#include <string>

#include <android/log.h>
#include <gtest/gtest.h>

#include "LifecycleFixture.h"
#include "MessageCodes.h"

namespace ar_test {
namespace {

const std::string kSession = R"({"deviceId":"dev-1","serviceId":"svc-1","type":0})";

struct NestedCase {
    const char* name;
    // What the client does while it answers; gives the ret of its own call.
    std::function<int32_t(FakeClient& client, const ndk::SpAIBinder& service)> call;
    int32_t expectedRet;
    bool callbackKept;
    const char* expectedLine;  // an error line of the library, or "" for none
};

class NestedCallTest : public LifecycleTest, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(NestedCallTest, FinishesAndLeavesTheLockFree) {
    const NestedCase& c = GetParam();
    device.setResult("register_session", -1);
    FakeClient client("nested-client");
    ASSERT_EQ(client.registerWith(service).ret, 0);
    audio_remote_hw_device* dev = device.lastOpened();
    int32_t nestedRet = 1;
    client.setResponder([&](const ClientRequest& request) {
        ClientAnswer answer;
        if (request.kind == ClientRequest::Kind::SendMsg &&
            request.code == VIR_AUDIO_REMOTE::REQ_OPEN_CONTROL_SESSION) {
            nestedRet = c.call(client, service);
            answer.info = R"({"sessionId":4})";
        }
        return answer;
    });

    const int session = Bounded<int>(
        std::string("OpenCtrlSessionCB with a nested ") + c.name,
        [&] { return dev->open_ctrl_session_cb("dev-1", "svc-1", 0); }, Report(device));

    EXPECT_EQ(session, 4);
    EXPECT_EQ(nestedRet, c.expectedRet);
    EXPECT_EQ(Stores(client), c.callbackKept);
    if (*c.expectedLine != '\0') {
        EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, c.expectedLine)) << c.expectedLine;
    }
    ExpectConnectLockFree("after the nested call");
    EXPECT_EQ(device.openDevices(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NestedCallTest,
    ::testing::Values(
        NestedCase{"refused session registration",
                   [](FakeClient& client, const ndk::SpAIBinder& service) {
                       return client.post(service, 40004, kSession).ret;
                   },
                   -3, false, ""},
        NestedCase{"callback registration",
                   [](FakeClient& client, const ndk::SpAIBinder& service) {
                       return client.registerWith(service).ret;
                   },
                   -1, true,
                   "registerSessionCallback: called from inside a call to the client, refused"},
        NestedCase{"callback removal",
                   [](FakeClient& client, const ndk::SpAIBinder& service) {
                       return client.unregisterFrom(service).ret;
                   },
                   0, false, ""},
        NestedCase{"result notification",
                   [](FakeClient& client, const ndk::SpAIBinder& service) {
                       return client.post(service, 40001, R"({"sessionId":4,"OptRet":0})").ret;
                   },
                   0, true, ""}),
    [](const ::testing::TestParamInfo<NestedCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (ch == ' ')
                ch = '_';
        }
        return name;
    });

// The device answers a nested session registration by calling back at once: that upcall runs
// where connectLock is held and gets the answer of an empty slot instead of waiting for itself.
TEST_F(LifecycleTest, UpcallFromAnEntryPointANestedCallReachedDoesNotWaitForItself) {
    FakeClient client("nested-client");
    ASSERT_EQ(client.registerWith(service).ret, 0);
    audio_remote_hw_device* dev = device.lastOpened();
    int innerSession = 0;
    device.setHook("register_session", [&](audio_remote_hw_device* d) {
        innerSession = d->open_data_session_cb("dev-1", "svc-1", 1);
    });
    client.setResponder([&](const ClientRequest& request) {
        ClientAnswer answer;
        if (request.kind == ClientRequest::Kind::SendMsg &&
            request.code == VIR_AUDIO_REMOTE::REQ_OPEN_CONTROL_SESSION) {
            client.post(service, 40004, kSession);
            answer.info = R"({"sessionId":4})";
        }
        return answer;
    });

    EXPECT_EQ(Bounded<int>(
                  "OpenCtrlSessionCB", [&] { return dev->open_ctrl_session_cb("d", "s", 0); },
                  Report(device)),
              4);
    EXPECT_EQ(innerSession, -1);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "OpenDataSessionCB: connectInterface is null!~"));
    ExpectConnectLockFree("after the nested upcall");
}

}  // namespace
}  // namespace ar_test
