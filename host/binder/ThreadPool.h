// The binder thread pool of one peer: a bounded set of threads that serve its incoming calls
// and deliver its death notifications. Threads are started as work needs them, up to the
// maximum; when all are busy, work waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <host/binder_host.h>

namespace binder_impl {

class ThreadPool : public std::enable_shared_from_this<ThreadPool> {
  public:
    // The platform's default for a process that never sets its own.
    static constexpr uint32_t kDefaultMaxThreads = 15;

    explicit ThreadPool(binder_host::PeerId peer) : mPeer(peer) {}

    // Runs `work` on a pool thread, acting for the peer; false once the peer is dead.
    bool post(std::function<void()> work);

    // False once the pool has started a thread: the size is fixed from then on.
    bool setMaxThreads(uint32_t count);
    void start();
    bool started();
    // The caller serves as one more pool thread until stopJoined().
    void join();
    void stopJoined();
    // The peer died: its threads end once their work is done, nothing new is taken.
    void stopForDeath();

  private:
    void workerLoop(bool joined);
    void spawnIfNeeded(std::unique_lock<std::mutex>& lock);

    const binder_host::PeerId mPeer;
    std::mutex mMutex;
    std::condition_variable mWorkReady;
    std::deque<std::function<void()>> mWork;
    uint32_t mMaxThreads = kDefaultMaxThreads;
    uint32_t mThreads = 0;
    uint32_t mIdle = 0;
    bool mStarted = false;
    bool mStopJoined = false;
    bool mDead = false;
};

}  // namespace binder_impl
