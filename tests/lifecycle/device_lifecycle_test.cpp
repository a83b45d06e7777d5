// Loading, wiring, initialising and closing the device.
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>
#include <host/module_registry.h>

#include "LifecycleFixture.h"
#include "device/Upcalls.h"

namespace ar_test {
namespace {

using VIR_AUDIO_REMOTE::CurrentDevice;

// Formats a pointer with `%p`, so the expected text for the close error can be built from the
// address the device got in this run. A 64-bit address needs far less than the 32 bytes, and
// snprintf would cut and terminate a longer text rather than overrun.
std::string PointerText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

class DeviceLifecycleTest : public LifecycleTest {};

TEST_F(DeviceLifecycleTest, LoadWiresTheSevenSlotsOpensByNameAndInitialisesOnce) {
    ASSERT_EQ(AudioRemoteConnect::loadConnectHwDev(), 0);

    audio_remote_hw_device* dev = device.lastOpened();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(slot(), dev);
    // An ASSERT, because the next check indexes `calls()[0]` and needs the list to be non-empty.
    ASSERT_EQ(Entries(device), (std::vector<std::string>{"open", "init"}));
    EXPECT_EQ(device.calls()[0].args, std::vector<std::string>{"audio_remote_hw_if"});
    EXPECT_EQ(dev->open_ctrl_session_cb, &VIR_AUDIO_REMOTE::OpenCtrlSessionCB);
    EXPECT_EQ(dev->close_ctrl_session_cb, &VIR_AUDIO_REMOTE::CloseCtrlSessionCB);
    EXPECT_EQ(dev->set_parameter_cb, &VIR_AUDIO_REMOTE::SetParameterCB);
    EXPECT_EQ(dev->open_data_session_cb, &VIR_AUDIO_REMOTE::OpenDataSessionCB);
    EXPECT_EQ(dev->close_data_session_cb, &VIR_AUDIO_REMOTE::CloseDataSessionCB);
    EXPECT_EQ(dev->write_stream_buffer_cb, &VIR_AUDIO_REMOTE::WriteStreamBufferCB);
    EXPECT_EQ(dev->read_stream_buffer_cb, &VIR_AUDIO_REMOTE::ReadStreamBufferCB);

    // Already ready: neither rewired nor opened or initialised again.
    dev->open_ctrl_session_cb = nullptr;
    // Only the log is cleared. The device's calls stay recorded, so finding the same two entries
    // afterwards shows that the second load added none, while the log comparison covers the second
    // load alone.
    log.clear();
    EXPECT_EQ(AudioRemoteConnect::loadConnectHwDev(), 0);
    EXPECT_EQ(Entries(device), (std::vector<std::string>{"open", "init"}));
    EXPECT_EQ(dev->open_ctrl_session_cb, nullptr);
    EXPECT_EQ(
        ServerLines(log),
        (std::vector<Line>{
            {ANDROID_LOG_INFO, "loadConnectHwDev: connectHwDev already existed, skip init it."}}));
}

// One row of the load failure table: the first fields prepare the failure, `entries` and `lines`
// are the expected outcome. Both are compared whole and in order, so an empty list means that
// nothing may be recorded or logged.
struct LoadFailure {
    const char* name;
    bool moduleMissing;
    int openResult;
    // Matters only with a failing `openResult`: open then reports an error but has still written a
    // device pointer, which the load must not leave in the slot.
    bool openStoresPointer;
    int initResult;
    std::vector<std::string> entries;
    std::vector<Line> lines;
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const LoadFailure& c, std::ostream* os) {
    *os << c.name;
}

class LoadFailureTest : public DeviceLifecycleTest,
                        public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailureTest, LeavesTheSlotEmptyAndGivesMinusOne) {
    const LoadFailure& c = GetParam();
    if (c.moduleMissing) {
        // Both steps are needed to make the lookup fail: the registered module goes away, and the
        // search path names a directory that should not exist.
        host_hw::unregisterModule("audio", "r_connect");
        host_hw::setModuleSearchPath("/nonexistent-module-dir");
    }
    device.setResult("open", c.openResult);
    device.setOpenStoresPointerOnFailure(c.openStoresPointer);
    device.setResult("init", c.initResult);

    // Each failure is flattened to -1: a row with -EIO from open or init gives the same result as
    // a missing module. The original code is visible only through loadAudioInterface, tested
    // below.
    EXPECT_EQ(AudioRemoteConnect::loadConnectHwDev(), -1);
    EXPECT_EQ(slot(), nullptr);
    EXPECT_EQ(Entries(device), c.entries);
    EXPECT_EQ(device.openDevices(), 0);
    EXPECT_EQ(ServerLines(log), c.lines);
}

const std::string kLoadError = "loadConnectHwDev: loadAudioInterface error !";

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailureTest,
    ::testing::Values(
        LoadFailure{"ModuleMissing",
                    true,
                    0,
                    false,
                    0,
                    {},
                    {{ANDROID_LOG_ERROR,
                      "loadAudioInterface couldn't load connect hw module "
                      "audio.r_connect (" +
                          std::string(strerror(ENOENT)) + ")"},
                     {ANDROID_LOG_ERROR, kLoadError}}},
        LoadFailure{"OpenFails",
                    false,
                    -EIO,
                    false,
                    0,
                    {"open"},
                    {{ANDROID_LOG_ERROR, "loadAudioInterface couldn't connect audio hw device"},
                     {ANDROID_LOG_ERROR, kLoadError}}},
        LoadFailure{"OpenFailsAfterStoringAPointer",
                    false,
                    -EIO,
                    true,
                    0,
                    {"open"},
                    {{ANDROID_LOG_ERROR, "loadAudioInterface couldn't connect audio hw device"},
                     {ANDROID_LOG_ERROR, kLoadError}}},
        // Closed without deinit, and nothing logged.
        LoadFailure{"InitFails", false, 0, false, -EIO, {"open", "init", "close"}, {}}),
    [](const ::testing::TestParamInfo<LoadFailure>& info) { return info.param.name; });

TEST_F(DeviceLifecycleTest, LoadAudioInterfaceHandsOnTheLoaderAndOpenCodes) {
    // The out pointer starts non-null, so a null afterwards proves that the failing call cleared
    // it.
    audio_remote_hw_device sentinel{};
    audio_remote_hw_device* dev = &sentinel;
    device.setResult("open", -EBUSY);
    EXPECT_EQ(AudioRemoteConnect::loadAudioInterface("r_connect", &dev), -EBUSY);
    EXPECT_EQ(dev, nullptr);

    // Set again because the first call left null here, which would make the second null check pass
    // by itself.
    dev = &sentinel;
    EXPECT_EQ(AudioRemoteConnect::loadAudioInterface("no_such_instance", &dev), -ENOENT);
    EXPECT_EQ(dev, nullptr);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR,
                             "loadAudioInterface couldn't load connect hw module "
                             "audio.no_such_instance (" +
                                 std::string(strerror(ENOENT)) + ")"));
}

// One row of the teardown table. `callbackStored` and `deviceOpen` vary independently;
// `slotEmptyAfter` is also true where no device was ever loaded.
struct UnInitCase {
    const char* name;
    bool callbackStored;
    bool deviceOpen;
    int closeResult;
    std::vector<std::string> entries;  // after the load
    bool slotEmptyAfter;
    bool closeErrorLogged;
};

void PrintTo(const UnInitCase& c, std::ostream* os) {
    *os << c.name;
}

class UnInitTest : public DeviceLifecycleTest, public ::testing::WithParamInterface<UnInitCase> {};

TEST_P(UnInitTest, TearsDownOnlyWithoutACallback) {
    const UnInitCase& c = GetParam();
    FakeClient client("uninit-client");
    if (c.deviceOpen) {
        ASSERT_EQ(AudioRemoteConnect::loadConnectHwDev(), 0);
    }
    if (c.callbackStored) {
        // Stores the proxy directly instead of registering the client, since a registration would
        // also load the device and tie the two flags together.
        StoreCallback(client.proxy());
    }
    // Taken before the teardown empties the slot. After the close the pointer is only formatted
    // for the log text, not dereferenced.
    audio_remote_hw_device* dev = device.lastOpened();
    device.setResult("close", c.closeResult);
    // Drops the open and init of the load, so the expected entries list the teardown calls alone.
    device.clearCalls();
    log.clear();

    AudioRemoteConnect::unInitModule();

    EXPECT_EQ(Entries(device), c.entries);
    EXPECT_EQ(slot() == nullptr, c.slotEmptyAfter);
    std::vector<Line> lines{{ANDROID_LOG_INFO, "unInitModule: AudioRemoteConnect uninit enter;"}};
    if (c.closeErrorLogged) {
        // close returns a negative errno value while strerror takes a positive one: -EIO is
        // negated to EIO.
        lines.push_back({ANDROID_LOG_ERROR, "Error closing connect hw device " + PointerText(dev) +
                                                ": " + strerror(-c.closeResult)});
    }
    EXPECT_EQ(ServerLines(log), lines);
    // In the row with a callback the teardown leaves it stored, so it is removed here before the
    // client goes out of scope.
    StoreCallback(nullptr);
}

// A stored callback keeps the device untouched and in the slot. A failing close still follows
// deinit and still empties the slot; the error shows only in the log.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnInitTest,
    ::testing::Values(UnInitCase{"CallbackRegistered", true, true, 0, {}, false, false},
                      UnInitCase{"NoDevice", false, false, 0, {}, true, false},
                      UnInitCase{"NoCallback", false, true, 0, {"deinit", "close"}, true, false},
                      UnInitCase{"CloseFails", false, true, -EIO, {"deinit", "close"}, true, true}),
    [](const ::testing::TestParamInfo<UnInitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ar_test
