// The listening socket other processes connect to, served by a thread of its own: it accepts,
// refuses uids that are not allowed and processes past their limits, and waits for each new
// connection's first frame without blocking on any, so that neither a silent peer nor the
// calls that keep the pool busy hold up another process's handshake.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "Connection.h"
#include "Frame.h"

namespace binder_impl {

class Listener : public std::enable_shared_from_this<Listener> {
  public:
    // Runs on the listener's thread for each connection's first frame.
    using Welcome = std::function<void(const std::shared_ptr<Connection>&, const Frame&)>;

    // Takes the bound, listening, non-blocking socket; null when no thread could serve it.
    static std::shared_ptr<Listener> start(int fd, const std::string& path, Welcome welcome);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Whether the socket at `path` is still the one this listener bound.
    bool serves(const std::string& path) const;
    // Refuses new connections at once; the thread ends soon, and connections that have not
    // said what they want are closed.
    void stop();

  private:
    struct Pending;
    Listener(int fd, std::string path, Welcome welcome);
    void run();

    const int mFd;
    const std::string mPath;
    const Welcome mWelcome;
    dev_t mDevice = 0;
    ino_t mInode = 0;
    int mEpoll = -1;
    int mStopEvent = -1;
};

// Uids this process takes peers of: its own, and those AUDIOREMOTE_ALLOWED_UIDS lists.
bool allowedUid(uid_t uid);

}  // namespace binder_impl
