/*
 * Queues each posted result under its kind and session id, and lets a session thread block until
 * the one it needs arrives. One mutex guards the map and the running total. One condition variable
 * serves every waiter, so a post wakes them all and each looks for its own key again. A stop takes
 * precedence over a result that is already queued.
 */
#include "NoticeBoard.h"

namespace simdevice {

NoticeBoard& NoticeBoard::instance() {
    // Never destroyed: a session thread left running at exit may still wait on it.
    static NoticeBoard* board = new NoticeBoard();
    return *board;
}

bool NoticeBoard::post(Notice kind, int sessionId, int optRet) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mCount >= kMaxPending)
            return false;
        mPending[{kind, sessionId}].push_back(optRet);
        mCount++;
    }
    mChanged.notify_all();
    return true;
}

NoticeBoard::Outcome NoticeBoard::take(Notice kind, int sessionId,
                                       std::chrono::milliseconds timeout,
                                       const std::atomic<bool>& stop, int* optRet) {
    const auto key = std::make_pair(kind, sessionId);
    std::unique_lock<std::mutex> lock(mMutex);
    bool woken =
        mChanged.wait_for(lock, timeout, [&] { return stop.load() || mPending.count(key) != 0; });
    if (stop.load())
        return Outcome::Stopped;
    if (!woken)
        return Outcome::TimedOut;
    // The oldest result for the key is taken first. An emptied queue must be erased, because the
    // wait above tests whether the key is present, not whether its queue holds anything.
    auto it = mPending.find(key);
    *optRet = it->second.front();
    it->second.pop_front();
    if (it->second.empty())
        mPending.erase(it);
    mCount--;
    return Outcome::Received;
}

void NoticeBoard::wakeAll() {
    // Taking the lock orders the waiters' stop test before or after this wake-up, never across.
    { std::lock_guard<std::mutex> lock(mMutex); }
    mChanged.notify_all();
}

void NoticeBoard::discard(int sessionId) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto it = mPending.begin(); it != mPending.end();) {
        if (it->first.second == sessionId) {
            mCount -= it->second.size();
            it = mPending.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace simdevice
