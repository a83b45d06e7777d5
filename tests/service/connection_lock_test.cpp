// connectLock by device type.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <android/log.h>
#include <gtest/gtest.h>
#include <host/log_capture.h>

#include "LockProbes.h"
#include "service/AudioRemoteConnect.h"

namespace {

using VIR_AUDIO_REMOTE::ThreadLock;
using VIR_AUDIO_REMOTE::ThreadUnLock;

using ar_test::LockHolder;

// A thread stuck on the lock cannot be joined: end the run rather than hang it.
void FinishesOrAbort(std::future<void>& work, const char* what) {
    if (work.wait_for(ar_test::kWatchdog) != std::future_status::ready) {
        ar_test::Hung(what);
    }
}

TEST(ConnectionLockTest, BothDeviceTypesShareOneMutex) {
    ThreadLock(0);
    std::future<void> other = std::async(std::launch::async, [] {
        ThreadLock(1);
        ThreadUnLock(0);
    });
    EXPECT_EQ(other.wait_for(ar_test::kSettle), std::future_status::timeout);

    ThreadUnLock(1);
    FinishesOrAbort(other, "the type-1 holder");
    std::future<void> again = std::async(std::launch::async, [] {
        ThreadLock(0);
        ThreadUnLock(0);
    });
    FinishesOrAbort(again, "a later holder");
}

class InvalidDeviceTypeTest : public ::testing::TestWithParam<int> {};

TEST_P(InvalidDeviceTypeTest, OnlyWarnsAndNeverWaitsForTheLock) {
    const int type = GetParam();
    LockHolder holder;
    host_log::LogCapture log;

    std::future<void> pair = std::async(std::launch::async, [type] {
        ThreadLock(type);
        ThreadUnLock(type);
    });
    FinishesOrAbort(pair, "an invalid-type lock/unlock pair");

    EXPECT_TRUE(log.contains(ANDROID_LOG_WARN, "lock invalid device type " + std::to_string(type)));
    EXPECT_TRUE(
        log.contains(ANDROID_LOG_WARN, "unlock invalid device type " + std::to_string(type)));
}

INSTANTIATE_TEST_SUITE_P(Types, InvalidDeviceTypeTest, ::testing::Values(2, -1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? "Minus" + std::to_string(-info.param)
                                                   : std::to_string(info.param);
                         });

}  // namespace
