// The library's mutex and its guards as the compiler's lock analysis sees them: the standard
// mutex of the host's C++ library carries no annotations, so what it guards could not be
// checked. The analysis cannot follow a condition variable's wait, which gives the lock back
// and takes it again before it returns; to it the lock stays held throughout.
#pragma once

#include <condition_variable>
#include <mutex>

#include <android-base/thread_annotations.h>

#include "connection/SwitchPoints.h"

namespace VIR_AUDIO_REMOTE {

class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() {
        switch_point::BeforeLock(this);
        mMutex.lock();
    }
    void unlock() RELEASE() {
        mMutex.unlock();
        switch_point::AfterUnlock(this);
    }

  private:
    friend class MutexLock;
    std::mutex mMutex;
};

// Holds a Mutex for its scope; a condition variable can wait with it.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex)
        : mMutex(mutex), mLock((switch_point::BeforeLock(&mutex), mutex.mMutex)) {}
    ~MutexLock() RELEASE() {
        mLock.unlock();
        switch_point::AfterUnlock(&mMutex);
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void wait(std::condition_variable& condition) {
        if (!switch_point::WaitInstead(&condition, &mMutex, &Unlock, &Relock, &mLock)) {
            condition.wait(mLock);
        }
    }
    template <typename Predicate>
    void wait(std::condition_variable& condition, Predicate predicate) {
        while (!predicate()) {
            wait(condition);
        }
    }
    template <typename TimePoint>
    void waitUntil(std::condition_variable& condition, const TimePoint& time) {
        if (!switch_point::WaitInstead(&condition, &mMutex, &Unlock, &Relock, &mLock)) {
            condition.wait_until(mLock, time);
        }
    }

  private:
    static void Unlock(void* lock) { static_cast<std::unique_lock<std::mutex>*>(lock)->unlock(); }
    static void Relock(void* lock) { static_cast<std::unique_lock<std::mutex>*>(lock)->lock(); }

    Mutex& mMutex;
    std::unique_lock<std::mutex> mLock;
};

}  // namespace VIR_AUDIO_REMOTE
