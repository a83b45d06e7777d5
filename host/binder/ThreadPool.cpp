#include "ThreadPool.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <android/binder_process.h>
#include <android/log.h>

#include "EpollEvents.h"
#include "Lock.h"
#include "OwnThreads.h"
#include "Peers.h"

namespace binder_impl {
namespace {

// Event ids in the pool's epoll; watches are numbered from 1.
constexpr uint64_t kWorkEventId = 0;
constexpr uint64_t kTimerEventId = UINT64_MAX;
// Event ids in a joined thread's own epoll.
constexpr uint64_t kPoolEventId = 0;
constexpr uint64_t kStopEventId = 1;

constexpr uint32_t kWatchEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
constexpr uint32_t kHangUpEvents = EPOLLRDHUP | EPOLLONESHOT;
constexpr uint32_t kWritableEvents = EPOLLOUT | EPOLLRDHUP | EPOLLONESHOT;

constexpr const char* kTag = "binder";
constexpr auto kJoinRetry = std::chrono::milliseconds(100);

// Named as the platform names its pool threads.
std::string poolThreadName() {
    static std::atomic<unsigned> next{1};
    char name[16];
    std::snprintf(name, sizeof name, "binder:%d_%X", static_cast<int>(::getpid()),
                  next.fetch_add(1));
    return name;
}

void drain(int eventFd) {
    uint64_t count = 0;
    while (::read(eventFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void closeIfOpen(int fd) {
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

ThreadPool::ThreadPool(binder_host::PeerId peer) : mPeer(peer) {}

ThreadPool::~ThreadPool() {
    closeIfOpen(mEpoll);
    closeIfOpen(mWorkEvent);
    closeIfOpen(mStopEvent);
    closeIfOpen(mTimer);
}

// Called with the lock held. Made on first use: most simulated peers never serve.
bool ThreadPool::open() {
    if (mEpoll >= 0)
        return true;
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    const int work = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (epoll < 0 || work < 0 || stop < 0 || timer < 0 ||
        !epollControl(epoll, EPOLL_CTL_ADD, work, EPOLLIN | EPOLLONESHOT, kWorkEventId) ||
        !epollControl(epoll, EPOLL_CTL_ADD, timer, EPOLLIN | EPOLLONESHOT, kTimerEventId)) {
        closeIfOpen(epoll);
        closeIfOpen(work);
        closeIfOpen(stop);
        closeIfOpen(timer);
        return false;
    }
    mEpoll = epoll;
    mWorkEvent = work;
    mStopEvent = stop;
    mTimer = timer;
    if (mStopJoined)
        ringEventFd(mStopEvent);
    return true;
}

bool ThreadPool::post(std::function<void()> work) {
    LockGuard lock(mMutex);
    if (mDead || !open())
        return false;
    try {
        mWork.push_back(std::move(work));
    } catch (...) {
        return false;
    }
    mStarted = true;
    ringEventFd(mWorkEvent);
    spawnIfNeeded();
    return true;
}

uint64_t ThreadPool::watch(int fd, Handler handler, Clock::time_point deadline) {
    LockGuard lock(mMutex);
    if (mDead || !open())
        return 0;
    const uint64_t id = mNextWatch++;
    try {
        mWatches.emplace(id,
                         Watch{fd, std::make_shared<Handler>(std::move(handler)), true, deadline});
    } catch (...) {
        return 0;
    }
    if (deadline < mTimerAt)
        setTimer(deadline);
    if (!epollControl(mEpoll, EPOLL_CTL_ADD, fd, kWatchEvents, id)) {
        mWatches.erase(id);
        return 0;
    }
    spawnIfNeeded();
    return id;
}

void ThreadPool::rearm(uint64_t id) {
    LockGuard lock(mMutex);
    rearmLocked(id, Clock::time_point::max(), kWatchEvents);
}

void ThreadPool::rearm(uint64_t id, Clock::time_point deadline) {
    LockGuard lock(mMutex);
    rearmLocked(id, deadline, kWatchEvents);
}

void ThreadPool::rearmWritable(uint64_t id, Clock::time_point deadline) {
    LockGuard lock(mMutex);
    rearmLocked(id, deadline, kWritableEvents);
}

void ThreadPool::rearmLater(uint64_t id, Clock::time_point at) {
    LockGuard lock(mMutex);
    rearmLocked(id, at, kHangUpEvents);
}

void ThreadPool::rearmLocked(uint64_t id, Clock::time_point deadline, uint32_t events) {
    auto it = mWatches.find(id);
    if (it == mWatches.end())
        return;
    it->second.armed = true;
    it->second.deadline = deadline;
    if (deadline < mTimerAt)
        setTimer(deadline);
    epollControl(mEpoll, EPOLL_CTL_MOD, it->second.fd, events, id);
}

void ThreadPool::setTimer(Clock::time_point at) {
    mTimerAt = at;
    itimerspec spec{};
    if (at != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(at - Clock::now());
        // Zero would disarm it: a deadline already past rings at once.
        const long long ns = std::max<long long>(left.count(), 1);
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    ::timerfd_settime(mTimer, 0, &spec, nullptr);
}

void ThreadPool::forget(uint64_t id) {
    Watch dropped{-1, nullptr};
    LockGuard lock(mMutex);
    auto it = mWatches.find(id);
    if (it == mWatches.end())
        return;
    ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
    dropped = std::move(it->second);
    mWatches.erase(it);
}

// Called with the lock held, whenever a thread may have stopped waiting. A thread that cannot
// be started is retried at the next event; the work waits for a thread that is already running.
void ThreadPool::spawnIfNeeded() {
    if (mDead || mIdle > 0 || mThreads >= mMaxThreads || mEpoll < 0)
        return;
    try {
        std::thread([self = shared_from_this()] {
            OwnThreadScope own(poolThreadName().c_str());
            self->workerLoop(-1);
        }).detach();
        ++mThreads;
        ++mIdle;
    } catch (...) {
    }
}

bool ThreadPool::setMaxThreads(uint32_t count) {
    LockGuard lock(mMutex);
    if (mStarted)
        return false;
    mMaxThreads = count;
    return true;
}

void ThreadPool::start() {
    LockGuard lock(mMutex);
    mStarted = true;
}

bool ThreadPool::started() {
    LockGuard lock(mMutex);
    return mStarted;
}

// A joined thread waits on an epoll of its own that holds the pool's epoll and the stop event,
// so that stopJoined() reaches the joined threads and no other.
void ThreadPool::join() {
    int own = -1;
    bool said = false;
    for (;;) {
        {
            LockGuard lock(mMutex);
            mStarted = true;
            if (mStopJoined || mDead)
                return;
            if (open()) {
                own = ::epoll_create1(EPOLL_CLOEXEC);
                if (own >= 0 && epollControl(own, EPOLL_CTL_ADD, mEpoll, EPOLLIN, kPoolEventId) &&
                    epollControl(own, EPOLL_CTL_ADD, mStopEvent, EPOLLIN, kStopEventId)) {
                    ++mIdle;
                    break;
                }
                closeIfOpen(own);
            }
        }
        // Out of descriptors: returning would end a program that serves from here, so the
        // thread joins once there are some again.
        if (!said) {
            said = true;
            __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot join the thread pool yet: %s",
                                std::strerror(errno));
        }
        std::this_thread::sleep_for(kJoinRetry);
    }
    workerLoop(own);
    ::close(own);
}

void ThreadPool::stopJoined() {
    LockGuard lock(mMutex);
    mStopJoined = true;
    if (mStopEvent >= 0)
        ringEventFd(mStopEvent);
}

// What is queued still runs (and finds the peer dead), so that nothing waits for it forever.
// The work event stays readable from now on: each idle thread in turn takes it and ends.
void ThreadPool::stopForDeath() {
    LockGuard lock(mMutex);
    mDead = true;
    if (mWorkEvent >= 0)
        ringEventFd(mWorkEvent);
}

ThreadPool::Wait ThreadPool::waitForEvent(int joinEpoll, uint64_t* id) {
    epoll_event event{};
    if (joinEpoll >= 0) {
        const int n = ::epoll_wait(joinEpoll, &event, 1, -1);
        if (n < 0 && errno != EINTR)
            return Wait::Failed;
        if (n != 1 || event.data.u64 == kStopEventId)
            return Wait::Again;
        // Another thread may have taken it first.
        if (::epoll_wait(mEpoll, &event, 1, 0) != 1)
            return Wait::Again;
        *id = event.data.u64;
        return Wait::Event;
    }
    const int n = ::epoll_wait(mEpoll, &event, 1, -1);
    if (n < 0 && errno != EINTR)
        return Wait::Failed;
    if (n != 1)
        return Wait::Again;
    *id = event.data.u64;
    return Wait::Event;
}

// Called with the lock held. The work event is re-armed at once, so that further work goes to
// another thread while this one runs.
bool ThreadPool::take(uint64_t id, std::function<void()>* work, std::shared_ptr<Handler>* handler,
                      std::vector<Late>* late) {
    if (id == kTimerEventId) {
        uint64_t rings = 0;
        while (::read(mTimer, &rings, sizeof rings) < 0 && errno == EINTR) {
        }
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto& entry : mWatches) {
            Watch& w = entry.second;
            if (!w.armed || w.deadline == Clock::time_point::max())
                continue;
            if (w.deadline <= now) {
                w.armed = false;
                w.deadline = Clock::time_point::max();
                try {
                    late->push_back(Late{entry.first, w.handler});
                } catch (...) {
                    // Tried again at the next ring.
                    w.armed = true;
                    w.deadline = now;
                }
            }
            next = std::min(next, w.deadline);
        }
        setTimer(next);
        epollControl(mEpoll, EPOLL_CTL_MOD, mTimer, EPOLLIN | EPOLLONESHOT, kTimerEventId);
        return !late->empty();
    }
    if (id == kWorkEventId) {
        if (!mWork.empty()) {
            *work = std::move(mWork.front());
            mWork.pop_front();
        }
        if (mWork.empty() && !mDead)
            drain(mWorkEvent);
        epollControl(mEpoll, EPOLL_CTL_MOD, mWorkEvent, EPOLLIN | EPOLLONESHOT, kWorkEventId);
        return *work != nullptr;
    }
    auto it = mWatches.find(id);
    if (it == mWatches.end() || !it->second.armed)
        return false;
    it->second.armed = false;
    *handler = it->second.handler;
    return true;
}

// mIdle counts this thread while it waits. A joined thread passes its own epoll.
void ThreadPool::workerLoop(int joinEpoll) {
    const bool joined = joinEpoll >= 0;
    binder_host::PeerScope scope(mPeer);
    UniqueLock lock(mMutex);
    while (!(mDead && mWork.empty()) && !(joined && mStopJoined)) {
        lock.unlock();
        uint64_t id = 0;
        const Wait wait = waitForEvent(joinEpoll, &id);
        lock.lock();
        if (wait == Wait::Failed)
            break;
        std::function<void()> work;
        std::shared_ptr<Handler> handler;
        std::vector<Late> late;
        if (wait == Wait::Again || !take(id, &work, &handler, &late))
            continue;
        --mIdle;
        mStarted = true;
        spawnIfNeeded();
        lock.unlock();
        if (work != nullptr)
            work();
        else if (handler != nullptr)
            (*handler)(id, false);
        for (const Late& l : late)
            (*l.handler)(l.id, true);
        work = nullptr;
        handler.reset();
        late.clear();
        lock.lock();
        ++mIdle;
    }
    --mIdle;
    if (!joined)
        --mThreads;
}

}  // namespace binder_impl

// The calls act for the calling thread's peer: a simulated process sizes its own pool.
namespace {

std::shared_ptr<binder_impl::ThreadPool> currentPool() {
    return binder_impl::poolOf(binder_host::currentPeer());
}

}  // namespace

extern "C" {

void ABinderProcess_startThreadPool(void) {
    if (auto pool = currentPool())
        pool->start();
}

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    auto pool = currentPool();
    return pool != nullptr && pool->setMaxThreads(numThreads);
}

bool ABinderProcess_isThreadPoolStarted(void) {
    auto pool = currentPool();
    return pool != nullptr && pool->started();
}

void ABinderProcess_joinThreadPool(void) {
    if (auto pool = currentPool())
        pool->join();
}

}  // extern "C"

namespace binder_host {

void stopThreadPool() {
    if (auto pool = binder_impl::poolOf(kSelfPeer))
        pool->stopJoined();
}

}  // namespace binder_host
