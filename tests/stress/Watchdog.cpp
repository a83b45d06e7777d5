/*
 * Watches a fixed set of threads from a thread of its own and aborts the process when an
 * unfinished one stands still too long. The constructor starts run(), which wakes about every 100
 * ms and compares each step count with the last one it saw; a count unchanged for mStall goes to
 * stalled(), which prints all threads and does not return. The destructor sets mStop under the
 * mutex, wakes the loop and joins it, so the ThreadProgress objects must outlive the Watchdog.
 */
#include "Watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace ar_test {

std::string ThreadProgress::describe() const {
    return mName + ": " + mWhat.load(std::memory_order_relaxed) + " (" +
           std::to_string(mDetail.load(std::memory_order_relaxed)) + ") after " +
           std::to_string(steps()) + " steps" + (finished() ? ", finished" : "");
}

// mThread is the last member, so the mutex, condition variable and mStop that run() uses exist
// before the thread starts.
Watchdog::Watchdog(std::vector<const ThreadProgress*> threads, std::chrono::milliseconds stall)
    : mThreads(std::move(threads)), mStall(stall), mThread([this] { run(); }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mStopped.notify_all();
    mThread.join();
}

void Watchdog::run() {
    using Clock = std::chrono::steady_clock;
    struct Seen {
        uint64_t steps;
        Clock::time_point since;
    };
    std::vector<Seen> seen;
    for (const ThreadProgress* thread : mThreads) {
        seen.push_back({thread->steps(), Clock::now()});
    }
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStopped.wait_for(lock, std::chrono::milliseconds(100), [this] { return mStop; })) {
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < mThreads.size(); ++i) {
            const uint64_t steps = mThreads[i]->steps();
            if (steps != seen[i].steps || mThreads[i]->finished()) {
                seen[i] = {steps, now};
            } else if (now - seen[i].since >= mStall) {
                stalled(*mThreads[i]);
            }
        }
    }
}

void Watchdog::stalled(const ThreadProgress& thread) const {
    std::fprintf(stderr, "STALL: no progress for %lld ms in %s\n",
                 static_cast<long long>(mStall.count()), thread.describe().c_str());
    std::fprintf(stderr, "where every thread is:\n");
    for (const ThreadProgress* other : mThreads) {
        std::fprintf(stderr, "  %s\n", other->describe().c_str());
    }
    std::fflush(stderr);
    std::abort();
}

}  // namespace ar_test
