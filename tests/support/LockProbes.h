// Probes of connectLock from other threads.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "Waits.h"
#include "connection/AudioRemoteConnect.h"

namespace ar_test {

// Whether another thread can take and drop connectLock now. The probe owns what it uses, so
// a probe that is still waiting when the answer is "no" finishes on its own later.
inline bool ConnectLockIsFree(std::chrono::milliseconds bound = kWatchdog) {
    auto taken = std::make_shared<std::promise<void>>();
    std::future<void> done = taken->get_future();
    std::thread([taken] {
        VIR_AUDIO_REMOTE::ThreadLock(0);
        VIR_AUDIO_REMOTE::ThreadUnLock(0);
        taken->set_value();
    }).detach();
    return done.wait_for(bound) == std::future_status::ready;
}

// A lock left held ends the test program.
inline void ExpectConnectLockFree(const std::string& when) {
    if (!ConnectLockIsFree()) {
        Hung("taking connectLock " + when);
    }
}

// Holds connectLock (type 0) on a thread of its own for the life of the object.
class LockHolder {
  public:
    LockHolder() {
        std::future<void> held = mHeld.get_future();
        mThread = std::thread([this] {
            VIR_AUDIO_REMOTE::ThreadLock(0);
            mHeld.set_value();
            // Past the watchdog: a thread stuck behind the holder is reported as hung.
            mRelease.get_future().wait_for(2 * kWatchdog);
            VIR_AUDIO_REMOTE::ThreadUnLock(0);
        });
        held.wait();
    }
    ~LockHolder() {
        mRelease.set_value();
        mThread.join();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

  private:
    std::promise<void> mHeld;
    std::promise<void> mRelease;
    std::thread mThread;
};

}  // namespace ar_test
