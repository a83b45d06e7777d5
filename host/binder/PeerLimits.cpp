#include "PeerLimits.h"

#include <map>

#include <android/log.h>

#include "Immortal.h"
#include "Lock.h"
#include "PeerLog.h"

namespace binder_impl {
namespace {

struct Held {
    size_t connections = 0;
    size_t sessions = 0;
    // The line for a limit already said while the process still holds something.
    bool connectionsSaid = false;
    bool sessionsSaid = false;
};

// A lock of its own, taken last: shares are given back from destructors anywhere.
struct Counts {
    Mutex mutex;
    std::map<pid_t, Held> byProcess GUARDED_BY(mutex);
};

Counts& counts() {
    return immortal<Counts>();
}

class Share {
  public:
    Share(pid_t pid, bool session) : mPid(pid), mSession(session) {}
    ~Share() {
        if (!counted)
            return;
        Counts& c = counts();
        LockGuard lock(c.mutex);
        auto it = c.byProcess.find(mPid);
        if (it == c.byProcess.end())
            return;
        size_t& count = mSession ? it->second.sessions : it->second.connections;
        if (count > 0)
            --count;
        if (it->second.connections == 0 && it->second.sessions == 0)
            c.byProcess.erase(it);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Set once the share is taken from the allowance.
    bool counted = false;

  private:
    pid_t mPid;
    bool mSession;
};

std::shared_ptr<void> admit(const PeerCredentials& peer, bool session) {
    Counts& c = counts();
    std::shared_ptr<Share> share;
    try {
        share = std::make_shared<Share>(peer.pid, session);
    } catch (...) {
        return nullptr;
    }
    UniqueLock lock(c.mutex);
    Held& held = c.byProcess[peer.pid];
    size_t& count = session ? held.sessions : held.connections;
    bool& said = session ? held.sessionsSaid : held.connectionsSaid;
    const size_t limit = session ? kMaxSessionsPerProcess : kMaxConnectionsPerProcess;
    if (count < limit) {
        ++count;
        share->counted = true;
        return share;
    }
    const bool sayIt = !said;
    said = true;
    lock.unlock();
    if (sayIt) {
        peerLine(ANDROID_LOG_ERROR, session ? "refused sessions" : "refused connections", peer.uid,
                 "refused %s of uid %d pid %d: it holds %zu already",
                 session ? "sessions" : "connections", static_cast<int>(peer.uid),
                 static_cast<int>(peer.pid), limit);
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<void> admitConnection(const PeerCredentials& peer) {
    return admit(peer, false);
}

std::shared_ptr<void> admitSession(const PeerCredentials& peer) {
    return admit(peer, true);
}

size_t processesCounted() {
    Counts& c = counts();
    LockGuard lock(c.mutex);
    return c.byProcess.size();
}

}  // namespace binder_impl
