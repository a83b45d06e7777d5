#include "PostWorker.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include <toolkit/Threads.h>

#include "ClientLog.h"

namespace audioremote {

struct PostWorker::Shared {
    explicit Shared(Poster p) : poster(std::move(p)) {}

    Poster poster;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int32_t, std::string>> queue;
    bool busy = false;
    bool stopping = false;
};

PostWorker::PostWorker(Poster poster) : mShared(std::make_shared<Shared>(std::move(poster))) {
    std::shared_ptr<Shared> shared = mShared;
    const int rc = toolkit::startThread(
        "ar-client-post", [shared] { run(shared); }, &mThread);
    mStarted = rc == 0;
    if (!mStarted) {
        CLIENT_LOGE("cannot start the thread that posts results (%s): none will be posted",
                    strerror(rc));
        std::lock_guard<std::mutex> lock(mShared->mutex);
        mShared->stopping = true;
    }
}

PostWorker::~PostWorker() {
    stop();
}

bool PostWorker::enqueue(int32_t keyCode, std::string text) {
    {
        std::lock_guard<std::mutex> lock(mShared->mutex);
        if (mShared->stopping)
            return false;
        mShared->queue.emplace_back(keyCode, std::move(text));
    }
    mShared->changed.notify_all();
    return true;
}

bool PostWorker::waitIdle(std::chrono::milliseconds timeout) {
    Shared& s = *mShared;
    std::unique_lock<std::mutex> lock(s.mutex);
    // An empty queue is not enough: a message being posted has already left it, and only `busy`
    // still shows it.
    return s.changed.wait_for(lock, timeout, [&s] { return s.queue.empty() && !s.busy; });
}

void PostWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(mShared->mutex);
        mShared->stopping = true;
        mShared->queue.clear();
    }
    mShared->changed.notify_all();
    if (!mStarted || mJoined)
        return;
    mJoined = true;
    if (pthread_equal(mThread, pthread_self())) {
        pthread_detach(mThread);  // stopped from inside a post: the loop sees it and ends
    } else {
        pthread_join(mThread, nullptr);
    }
}

void PostWorker::run(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&s] { return s.stopping || !s.queue.empty(); });
        if (s.stopping)
            break;
        auto message = std::move(s.queue.front());
        s.queue.pop_front();
        s.busy = true;
        // Posting without the lock keeps enqueue from blocking behind a slow post, and lets the
        // poster itself call enqueue or stop without deadlock.
        lock.unlock();
        s.poster(message.first, message.second);
        lock.lock();
        s.busy = false;
        s.changed.notify_all();
    }
}

}  // namespace audioremote
