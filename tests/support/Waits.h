// Waiting in tests without letting a deadlock hang the run. The one failure convention: work
// that does not finish within kWatchdog cannot be unwound, so the test program says what hung
// and aborts. Only events that must not happen are waited for with kSettle; no test asserts a
// timing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace ar_test {

constexpr auto kWatchdog = std::chrono::seconds(5);
// How long a broken build gets to show a race before the test moves on.
constexpr auto kSettle = std::chrono::milliseconds(200);

[[noreturn]] inline void Hung(const std::string& what) {
    std::fprintf(stderr, "DEADLOCK: %s did not finish within the watchdog\n", what.c_str());
    std::abort();
}

// Polls until `condition` holds; false after `bound`.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = kWatchdog) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Work on a thread of its own; join() turns a hang into an aborted test. `onHang` may print
// more about what was going on before the abort.
template <typename Result>
class Async {
  public:
    Async(std::string what, std::function<Result()> work, std::function<void()> onHang = nullptr)
        : mWhat(std::move(what)), mOnHang(std::move(onHang)) {
        std::packaged_task<Result()> task(std::move(work));
        mResult = task.get_future();
        mThread = std::thread(std::move(task));
    }
    ~Async() {
        if (mThread.joinable()) {
            join();
        }
    }
    Async(const Async&) = delete;
    Async& operator=(const Async&) = delete;

    bool done() const {
        return mResult.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    Result join() {
        if (mResult.wait_for(kWatchdog) != std::future_status::ready) {
            if (mOnHang) {
                mOnHang();
            }
            Hung(mWhat);
        }
        mThread.join();
        return mResult.get();
    }

  private:
    std::string mWhat;
    std::function<void()> mOnHang;
    std::future<Result> mResult;
    std::thread mThread;
};

// Runs `work` under the watchdog on another thread and returns its result.
template <typename Result>
Result Bounded(const std::string& what, std::function<Result()> work,
               std::function<void()> onHang = nullptr) {
    return Async<Result>(what, std::move(work), std::move(onHang)).join();
}

// Where a hook waits until the test lets it go on. A gate on a test's stack may go while a
// thread that passed it has not yet left: a dead client's thread still runs its answer. So the
// gate opens when it goes and waits for those threads to leave it first.
class Gate {
  public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() {
        std::unique_lock<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
        if (!mChanged.wait_for(lock, kWatchdog, [this] { return mInside == 0; })) {
            Hung("a gate whose passer never left");
        }
    }

    // Called by the hook; blocks until open() (the watchdog ends a forgotten gate).
    void pass() {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mArrived;
        ++mInside;
        mChanged.notify_all();
        if (!mChanged.wait_for(lock, kWatchdog, [this] { return mOpen; })) {
            Hung("a gate that was never opened");
        }
        --mInside;
        mChanged.notify_all();
    }
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    int arrived() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mArrived;
    }
    bool waitArrived(int count = 1, std::chrono::milliseconds bound = kWatchdog) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, bound, [&] { return mArrived >= count; });
    }

  private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    int mArrived = 0;
    int mInside = 0;
    bool mOpen = false;
};

}  // namespace ar_test
