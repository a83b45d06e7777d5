// A mutex and its guards as clang's thread-safety analysis sees them: libstdc++'s std::mutex
// carries no annotations, so fields guarded by one could not be checked.
#pragma once

#include <condition_variable>
#include <mutex>

#include <android-base/thread_annotations.h>

namespace binder_impl {

class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mMutex.lock(); }
    void unlock() RELEASE() { mMutex.unlock(); }

  private:
    friend class UniqueLock;
    std::mutex mMutex;
};

class SCOPED_CAPABILITY LockGuard {
  public:
    explicit LockGuard(Mutex& mutex) ACQUIRE(mutex) : mMutex(mutex) { mMutex.lock(); }
    ~LockGuard() RELEASE() { mMutex.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    Mutex& mMutex;
};

// A guard that may let go for a while, and that a condition variable waits with.
class SCOPED_CAPABILITY UniqueLock {
  public:
    explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : mLock(mutex.mMutex) {}
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() { mLock.lock(); }
    void unlock() RELEASE() { mLock.unlock(); }

    // The analysis cannot see that a wait gives the lock back before it returns.
    void wait(std::condition_variable& condition) { condition.wait(mLock); }
    template <typename Duration, typename Predicate>
    bool waitFor(std::condition_variable& condition, Duration duration, Predicate predicate) {
        return condition.wait_for(mLock, duration, predicate);
    }

  private:
    std::unique_lock<std::mutex> mLock;
};

}  // namespace binder_impl
