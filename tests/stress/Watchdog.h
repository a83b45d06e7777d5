// Progress of the stress threads, and a watchdog that turns a stall into a failed run that
// says where every thread was.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ar_test {

// What one worker thread did last. Written by that thread only, read by the watchdog.
class ThreadProgress {
  public:
    explicit ThreadProgress(std::string name) : mName(std::move(name)) {}
    ThreadProgress(const ThreadProgress&) = delete;
    ThreadProgress& operator=(const ThreadProgress&) = delete;

    // `what` must be a literal: only the pointer is kept.
    void step(const char* what, long detail = 0) {
        mWhat.store(what, std::memory_order_relaxed);
        mDetail.store(detail, std::memory_order_relaxed);
        mSteps.fetch_add(1, std::memory_order_release);
    }
    void finish() { mFinished.store(true, std::memory_order_release); }

    uint64_t steps() const { return mSteps.load(std::memory_order_acquire); }
    bool finished() const { return mFinished.load(std::memory_order_acquire); }
    std::string describe() const;

  private:
    std::string mName;
    std::atomic<const char*> mWhat{"not started"};
    std::atomic<long> mDetail{0};
    std::atomic<uint64_t> mSteps{0};
    std::atomic<bool> mFinished{false};
};

// Aborts the process if a thread that has not finished makes no step for `stall`: a deadlock
// cannot be unwound, so it is reported and the test process ends.
class Watchdog {
  public:
    Watchdog(std::vector<const ThreadProgress*> threads, std::chrono::milliseconds stall);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    void run();
    [[noreturn]] void stalled(const ThreadProgress& thread) const;

    std::vector<const ThreadProgress*> mThreads;
    std::chrono::milliseconds mStall;
    std::mutex mMutex;
    std::condition_variable mStopped;
    bool mStop = false;
    std::thread mThread;
};

}  // namespace ar_test
