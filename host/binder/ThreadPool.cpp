#include "ThreadPool.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include <android/binder_process.h>

#include "Peers.h"

namespace binder_impl {
namespace {

// Named as the platform names its pool threads, so tools can tell them from a module's.
void nameThisPoolThread() {
    static std::atomic<unsigned> next{1};
    char name[16];
    std::snprintf(name, sizeof name, "binder:%d_%X", static_cast<int>(::getpid()),
                  next.fetch_add(1));
    pthread_setname_np(pthread_self(), name);
}

}  // namespace

bool ThreadPool::post(std::function<void()> work) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mDead)
        return false;
    try {
        mWork.push_back(std::move(work));
    } catch (...) {
        return false;
    }
    mStarted = true;
    spawnIfNeeded(lock);
    mWorkReady.notify_one();
    return true;
}

// Called with the lock held. A thread that cannot be started is retried at the next post; the
// work waits for a thread that is already running.
void ThreadPool::spawnIfNeeded(std::unique_lock<std::mutex>& /*lock*/) {
    if (mIdle >= mWork.size() || mThreads >= mMaxThreads)
        return;
    try {
        std::thread([self = shared_from_this()] {
            nameThisPoolThread();
            self->workerLoop(false);
        }).detach();
        ++mThreads;
        ++mIdle;
    } catch (...) {
    }
}

bool ThreadPool::setMaxThreads(uint32_t count) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStarted)
        return false;
    mMaxThreads = count;
    return true;
}

void ThreadPool::start() {
    std::lock_guard<std::mutex> lock(mMutex);
    mStarted = true;
}

bool ThreadPool::started() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStarted;
}

void ThreadPool::join() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStarted = true;
        ++mIdle;
    }
    workerLoop(true);
}

void ThreadPool::stopJoined() {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopJoined = true;
    mWorkReady.notify_all();
}

// What is queued still runs (and finds the peer dead), so that nothing waits for it forever.
void ThreadPool::stopForDeath() {
    std::lock_guard<std::mutex> lock(mMutex);
    mDead = true;
    mWorkReady.notify_all();
}

// mIdle counts this thread while it waits.
void ThreadPool::workerLoop(bool joined) {
    binder_host::PeerScope scope(mPeer);
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWorkReady.wait(lock, [&] { return !mWork.empty() || mDead || (joined && mStopJoined); });
        if (mWork.empty()) {
            --mIdle;
            if (!joined)
                --mThreads;
            return;
        }
        std::function<void()> work = std::move(mWork.front());
        mWork.pop_front();
        --mIdle;
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
        ++mIdle;
    }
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
