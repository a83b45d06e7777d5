// connectLock by device type.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include <android/log.h>
#include <gtest/gtest.h>
#include <host/log_capture.h>

#include "LockProbes.h"
#include "connection/AudioRemoteConnect.h"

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

// Two device threads calling back to back take turns: one that releases the lock cannot take it
// again ahead of the other, which would starve it for as long as the first keeps calling.
TEST(ConnectionLockTest, ThreadsCallingBackToBackTakeTurns) {
    constexpr int kRounds = 1000;
    std::mutex orderMutex;
    // Who took the lock, and whether the other thread was waiting for it meanwhile.
    std::vector<std::pair<int, bool>> order;
    std::atomic<bool> wants[2] = {{false}, {false}};
    std::atomic<int> ready{0};
    auto caller = [&](int id) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int n = 0; n < kRounds; ++n) {
            wants[id].store(true);
            VIR_AUDIO_REMOTE::ThreadLock(0);
            wants[id].store(false);
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.emplace_back(id, wants[1 - id].load());
            }
            // A call to the client takes a while.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            while (std::chrono::steady_clock::now() < until) {
            }
            VIR_AUDIO_REMOTE::ThreadUnLock(0);
        }
    };
    std::thread a(caller, 0);
    std::thread b(caller, 1);
    a.join();
    b.join();

    // While the other thread waits, one thread takes the lock only so many times in a row: the
    // other may not have reached the queue yet, so there is room for a loaded machine. A lock
    // that lets whoever comes first have it gives one thread all its rounds in a row.
    int longestRun = 0;
    int run = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const bool sameTaker = i > 0 && order[i].first == order[i - 1].first;
        run = order[i].second ? (sameTaker ? run + 1 : 1) : 0;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_LE(longestRun, 300) << "one thread took the lock " << longestRun
                               << " times in a row while the other waited";
}

// Whether the thread sleeps in the kernel now: a thread that has asked for connectLock sleeps
// only once it waits in the lock's queue.
bool Sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name = text.rfind(')');
    return name != std::string::npos && text.compare(name + 1, 3, " S ") == 0;
}

// Waiters get the lock in the order they asked for it, and a thread that asks while others
// wait goes behind them. A lock that wakes whichever waiter the system picks, or lets a thread
// that comes later go first, fails. Every thread asks only once those before it wait in the
// queue, so no hand-off is ever left waiting for a latecomer to take it.
TEST(ConnectionLockTest, WaitersTakeTheLockInOrderOfArrival) {
    constexpr int kWaiters = 4;
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    std::mutex orderMutex;
    std::vector<int> order;
    auto took = [&](int who) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(who);
    };
    auto taken = [&] {
        std::lock_guard<std::mutex> lock(orderMutex);
        return !order.empty();
    };
    // Asked for and sleeping: nothing else on the way to the queue sleeps.
    auto waitUntilQueued = [](pid_t tid, const std::atomic<bool>& asked) {
        if (!ar_test::Eventually([&] { return asked.load() && Sleeping(tid); })) {
            ar_test::Hung("a thread reaching the lock's queue");
        }
    };
    ThreadLock(0);
    std::atomic<bool> asked[kWaiters + 1] = {};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        std::promise<pid_t> started;
        std::future<pid_t> tid = started.get_future();
        waiters.emplace_back([&, i, started = std::move(started)]() mutable {
            started.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
            asked[i].store(true);
            ThreadLock(0);
            took(i);
            // The first holds on until the late asker below waits behind the others.
            if (i == 0) {
                waitUntilQueued(self, asked[kWaiters]);
            }
            ThreadUnLock(0);
        });
        waitUntilQueued(tid.get(), asked[i]);
    }
    ThreadUnLock(0);
    if (!ar_test::Eventually(taken)) {
        ar_test::Hung("the first waiter taking the lock");
    }
    asked[kWaiters].store(true);
    ThreadLock(0);
    took(kWaiters);
    ThreadUnLock(0);
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, kWaiters}));
}

}  // namespace
