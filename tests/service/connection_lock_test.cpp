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

#include "service/AudioRemoteConnect.h"

namespace {

using VIR_AUDIO_REMOTE::ThreadLock;
using VIR_AUDIO_REMOTE::ThreadUnLock;

constexpr auto kBound = std::chrono::seconds(5);
// Time a wrongly free lock gets to show itself; never a timing assertion.
constexpr auto kSettle = std::chrono::milliseconds(100);

// A thread stuck on the lock cannot be joined: end the run rather than hang it.
void FinishesOrAbort(std::future<void>& work, const char* what) {
    if (work.wait_for(kBound) != std::future_status::ready) {
        std::fprintf(stderr, "%s is stuck on connectLock\n", what);
        std::abort();
    }
}

// Takes connectLock (type 0) on a thread of its own for the life of the object.
class LockHolder {
  public:
    LockHolder() {
        std::future<void> held = mHeld.get_future();
        mThread = std::thread([this] {
            ThreadLock(0);
            mHeld.set_value();
            mRelease.get_future().wait_for(kBound);
            ThreadUnLock(0);
        });
        held.wait();
    }
    ~LockHolder() {
        mRelease.set_value();
        mThread.join();
    }

  private:
    std::promise<void> mHeld;
    std::promise<void> mRelease;
    std::thread mThread;
};

TEST(ConnectionLockTest, BothDeviceTypesShareOneMutex) {
    ThreadLock(0);
    std::future<void> other = std::async(std::launch::async, [] {
        ThreadLock(1);
        ThreadUnLock(0);
    });
    EXPECT_EQ(other.wait_for(kSettle), std::future_status::timeout);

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
