/*
 * Sends queued messages one at a time from a thread of its own. enqueue adds to the queue, run
 * takes from its front and calls the poster, and waitIdle and stop meet it through one mutex and
 * one condition variable. That state sits in Shared, owned jointly by the worker object and the
 * thread, so it outlives whichever ends first.
 */
#include "PostWorker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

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
    mThread = std::thread(&PostWorker::run, mShared);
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
        // Messages still waiting are dropped; one already being posted runs to its end.
        mShared->queue.clear();
    }
    mShared->changed.notify_all();
    if (!mThread.joinable())
        return;
    if (mThread.get_id() == std::this_thread::get_id()) {
        mThread.detach();  // stopped from inside a post: the loop sees it and ends on its own
    } else {
        mThread.join();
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
