// Result notifications the client posts through the library, held until the session that
// waits for them takes them. A result may arrive before the open call that asked for it has
// returned its session id to the device, so nothing is dropped for want of a waiter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace simdevice {

enum class Notice { OpenControl, SetParameter, OpenData };

class NoticeBoard {
  public:
    enum class Outcome { Received, TimedOut, Stopped };

    static NoticeBoard& instance();

    // False when the board is full and the notice was dropped.
    bool post(Notice kind, int sessionId, int optRet);
    // Waits for the notice of this kind for this session; gives up when `stop` becomes true
    // (after wakeAll) or when the timeout passes.
    Outcome take(Notice kind, int sessionId, std::chrono::milliseconds timeout,
                 const std::atomic<bool>& stop, int* optRet);
    // Wakes every waiter so that it looks at its stop flag again.
    void wakeAll();
    // Forgets what was never taken for this session.
    void discard(int sessionId);

  private:
    NoticeBoard() = default;

    // A client that posts results nobody asked for must not grow the board without end.
    static constexpr size_t kMaxPending = 256;

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::map<std::pair<Notice, int>, std::deque<int>> mPending;
    size_t mCount = 0;
};

}  // namespace simdevice
