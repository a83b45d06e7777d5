// The library's mutex and its guards as the compiler's lock analysis sees them: the standard
// mutex of the host's C++ library carries no annotations, so what it guards could not be
// checked. The analysis cannot follow a condition variable's wait, which gives the lock back
// and takes it again before it returns; to it the lock stays held throughout.
#pragma once

#include <condition_variable>
#include <mutex>

#include <android-base/thread_annotations.h>

namespace VIR_AUDIO_REMOTE {

class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mMutex.lock(); }
    void unlock() RELEASE() { mMutex.unlock(); }

  private:
    friend class MutexLock;
    std::mutex mMutex;
};

// Holds a Mutex for its scope; a condition variable can wait with it.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mLock(mutex.mMutex) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void wait(std::condition_variable& condition) { condition.wait(mLock); }
    template <typename Predicate>
    void wait(std::condition_variable& condition, Predicate predicate) {
        condition.wait(mLock, predicate);
    }
    template <typename TimePoint>
    void waitUntil(std::condition_variable& condition, const TimePoint& time) {
        condition.wait_until(mLock, time);
    }

  private:
    std::unique_lock<std::mutex> mLock;
};

}  // namespace VIR_AUDIO_REMOTE
