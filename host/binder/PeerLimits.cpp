/*
 * Counts the connections and sessions held by process id and in total, and hands out a share
 * object for each one admitted. Both admission calls go through admit, which checks the process's
 * count and the total under one lock and raises them together; the share's destructor takes the
 * same lock and lowers them. Opening a session asks for a share first and, when the total is full,
 * closes a session of another process, asks once more, and calls refusedInTotal if there is still
 * no room.
 */
#include "PeerLimits.h"

#include <sys/resource.h>

#include <algorithm>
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
    size_t connections GUARDED_BY(mutex) = 0;
    size_t sessions GUARDED_BY(mutex) = 0;
};

Counts& counts() {
    return immortal<Counts>();
}

class Share {
  public:
    Share(pid_t pid, bool session) : mPid(pid), mSession(session) {}
    ~Share() {
        // A share that was refused took nothing from the counts, so it gives nothing back and
        // needs no lock.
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
        size_t& total = mSession ? c.sessions : c.connections;
        if (total > 0)
            --total;
        // Erasing the entry also forgets its said flags, so a process that let go of everything
        // and fills up again gets a new line.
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

std::shared_ptr<void> admit(const PeerCredentials& peer, bool session, Refusal* refusal) {
    if (refusal != nullptr)
        *refusal = Refusal::None;
    Counts& c = counts();
    std::shared_ptr<Share> share;
    // Allocated before anything is counted, so running out of memory here leaves the counts as
    // they were; the caller gets null with Refusal::None.
    try {
        share = std::make_shared<Share>(peer.pid, session);
    } catch (...) {
        return nullptr;
    }
    const size_t totalLimit = session ? kMaxSessionsInTotal : connectionsInTotal();
    UniqueLock lock(c.mutex);
    size_t& total = session ? c.sessions : c.connections;
    Held& held = c.byProcess[peer.pid];
    size_t& count = session ? held.sessions : held.connections;
    bool& said = session ? held.sessionsSaid : held.connectionsSaid;
    const size_t limit = session ? kMaxSessionsPerProcess : kMaxConnectionsPerProcess;
    // Both limits must leave room: a process with 15 sessions gets its 16th while the total is 63,
    // but not once it is 64.
    if (count < limit && total < totalLimit) {
        ++count;
        ++total;
        share->counted = true;
        // The conversion to shared_ptr<void> keeps the original deleter, so ~Share still runs when
        // the last owner lets go.
        return share;
    }
    if (held.connections == 0 && held.sessions == 0)
        c.byProcess.erase(peer.pid);
    if (count < limit) {
        if (refusal != nullptr)
            *refusal = Refusal::TotalFull;
        return nullptr;
    }
    if (refusal != nullptr)
        *refusal = Refusal::ProcessFull;
    const bool sayIt = !said;
    said = true;
    // peerLine takes a lock of its own and writes to the log, so the counts are unlocked first.
    // The flag was read and set under the lock, so of two threads refused together one writes the
    // line.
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

size_t connectionsInTotal() {
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY)
        return kMaxConnectionsInTotal;
    // A descriptor limit of 1024 gives 512 connections, one of 4096 gives the full 1024.
    return std::min<size_t>(kMaxConnectionsInTotal, descriptors.rlim_cur / 2);
}

std::shared_ptr<void> admitConnection(const PeerCredentials& peer, Refusal* refusal) {
    return admit(peer, false, refusal);
}

std::shared_ptr<void> admitSession(const PeerCredentials& peer, Refusal* refusal) {
    return admit(peer, true, refusal);
}

void refusedInTotal(const PeerCredentials& peer, bool session) {
    peerLine(ANDROID_LOG_ERROR, session ? "sessions in total" : "connections in total", peer.uid,
             "refused %s of uid %d pid %d: other processes hold all there may be (%zu)",
             session ? "a session" : "a connection", static_cast<int>(peer.uid),
             static_cast<int>(peer.pid), session ? kMaxSessionsInTotal : connectionsInTotal());
}

// Both pointers are written without a check and must not be null; a process without an entry gives
// zeros.
void heldBy(pid_t pid, size_t* connections, size_t* sessions) {
    Counts& c = counts();
    LockGuard lock(c.mutex);
    auto it = c.byProcess.find(pid);
    *connections = it != c.byProcess.end() ? it->second.connections : 0;
    *sessions = it != c.byProcess.end() ? it->second.sessions : 0;
}

size_t processesCounted() {
    Counts& c = counts();
    LockGuard lock(c.mutex);
    return c.byProcess.size();
}

}  // namespace binder_impl
