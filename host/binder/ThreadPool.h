// The binder thread pool of one peer: a bounded set of threads that serve its incoming calls
// and deliver its death notifications. Idle threads wait on the pool's own epoll, where every
// connection the peer is called on is watched once at a time, so the thread that sees a frame
// serves it itself. Posted work reaches them through an eventfd in the same epoll. A thread
// that takes an event and leaves no idle thread behind starts another, up to the maximum; when
// all are busy, events wait in the epoll.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <host/binder_host.h>

#include "Lock.h"

namespace binder_impl {

class ThreadPool : public std::enable_shared_from_this<ThreadPool> {
  public:
    // The platform's default for a process that never sets its own.
    static constexpr uint32_t kDefaultMaxThreads = 15;
    using Clock = std::chrono::steady_clock;
    // Runs on a pool thread when the watched descriptor is readable (or closed), or with
    // `late` set once the deadline its rearm named has passed; the watch is off until rearm(id).
    using Handler = std::function<void(uint64_t id, bool late)>;

    explicit ThreadPool(binder_host::PeerId peer);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Runs `work` on a pool thread, acting for the peer; false once the peer is dead.
    bool post(std::function<void()> work);

    // Returns the watch's id, 0 if the descriptor could not be watched. The handler is called
    // late if nothing comes by `deadline`.
    uint64_t watch(int fd, Handler handler, Clock::time_point deadline = Clock::time_point::max());
    void rearm(uint64_t id);
    // The same, with the handler called late if nothing comes by `deadline`.
    void rearm(uint64_t id, Clock::time_point deadline);
    // Watches for room to write instead of bytes to read, the handler called late at `deadline`.
    void rearmWritable(uint64_t id, Clock::time_point deadline);
    // Off until `at` (or until the other end hangs up): the handler is then called late.
    void rearmLater(uint64_t id, Clock::time_point at);
    void forget(uint64_t id);

    // False once the pool has started: the size is fixed from then on.
    bool setMaxThreads(uint32_t count);
    void start();
    bool started();
    // The caller serves as one more pool thread until stopJoined().
    void join();
    void stopJoined();
    // The peer died: its threads end once their work is done, nothing new is taken.
    void stopForDeath();

  private:
    struct Watch {
        int fd;
        std::shared_ptr<Handler> handler;
        // Off from the moment a thread takes its event until the handler rearms it, so that
        // a deadline and an event never both run the handler.
        bool armed = true;
        Clock::time_point deadline = Clock::time_point::max();
    };
    struct Late {
        uint64_t id;
        std::shared_ptr<Handler> handler;
    };
    enum class Wait { Event, Again, Failed };

    bool open() REQUIRES(mMutex);
    // A joined thread passes its own epoll, a started one -1.
    void workerLoop(int joinEpoll);
    Wait waitForEvent(int joinEpoll, uint64_t* id);
    // Called with the lock held, for an event this thread took: the work or handler to run.
    bool take(uint64_t id, std::function<void()>* work, std::shared_ptr<Handler>* handler,
              std::vector<Late>* late) REQUIRES(mMutex);
    // Called with the lock held: the timer rings at the earliest deadline of an armed watch.
    void setTimer(Clock::time_point at) REQUIRES(mMutex);
    void rearmLocked(uint64_t id, Clock::time_point deadline, uint32_t events) REQUIRES(mMutex);
    void spawnIfNeeded() REQUIRES(mMutex);

    const binder_host::PeerId mPeer;
    Mutex mMutex;
    // Made once, under the lock, before any thread waits on them; never changed after, so the
    // waiting threads read them without it.
    int mEpoll = -1;
    int mWorkEvent = -1;  // readable while work is queued, or once the peer is dead
    int mStopEvent = -1;  // readable once joined threads must return
    int mTimer = -1;      // readable once the earliest deadline has passed
    Clock::time_point mTimerAt GUARDED_BY(mMutex) = Clock::time_point::max();
    std::deque<std::function<void()>> mWork GUARDED_BY(mMutex);
    std::map<uint64_t, Watch> mWatches GUARDED_BY(mMutex);
    uint64_t mNextWatch GUARDED_BY(mMutex) = 1;
    uint32_t mMaxThreads GUARDED_BY(mMutex) = kDefaultMaxThreads;
    uint32_t mThreads GUARDED_BY(mMutex) = 0;
    uint32_t mIdle GUARDED_BY(mMutex) = 0;
    bool mStarted GUARDED_BY(mMutex) = false;
    bool mStopJoined GUARDED_BY(mMutex) = false;
    bool mDead GUARDED_BY(mMutex) = false;
};

}  // namespace binder_impl
