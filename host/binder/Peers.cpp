// The simulated processes binders belong to, and the peers that stand for real ones.
#include "Peers.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Connection.h"
#include "DeathNotification.h"
#include "Immortal.h"
#include "Lock.h"
#include "Session.h"
#include "ThreadPool.h"

namespace binder_impl {
namespace {

// Every transaction asks whether a peer lives, so reading a flag takes no lock. Flags live in
// segments of doubling size that never move once published: segment s holds the peers from
// kFirstSegment * (2^s - 1) on. Only creating and killing peers lock.
constexpr size_t kFirstSegment = 64;
constexpr size_t kSegments = 26;  // room for more peers than a PeerId can number

struct PeerRecord {
    // Null for a peer that is another process.
    std::shared_ptr<ThreadPool> pool;
    std::atomic<size_t> bufferInUse{0};
};

// A peer's flag outlives it (one byte, so that a stale id never names a new peer); its record
// and sessions go when it dies.
struct PeerTable {
    Mutex mutex;
    std::atomic<std::atomic<bool>*> segments[kSegments] = {};
    // Peers [0, count) exist; published after their flag.
    std::atomic<size_t> count{0};
    std::unordered_map<binder_host::PeerId, std::shared_ptr<PeerRecord>> records GUARDED_BY(mutex);
    std::vector<std::shared_ptr<Session>> sessions GUARDED_BY(mutex);
};

size_t segmentOf(size_t peer, size_t* offset) {
    const size_t block = peer / kFirstSegment + 1;
    size_t segment = 0;
    while ((block >> (segment + 1)) != 0)
        ++segment;
    *offset = peer - kFirstSegment * ((size_t{1} << segment) - 1);
    return segment;
}

// Null for a peer that does not exist.
std::atomic<bool>* flagOf(const PeerTable& table, binder_host::PeerId peer) {
    if (peer < 0 || static_cast<size_t>(peer) >= table.count.load(std::memory_order_acquire))
        return nullptr;
    size_t offset = 0;
    const size_t segment = segmentOf(static_cast<size_t>(peer), &offset);
    return table.segments[segment].load(std::memory_order_acquire) + offset;
}

// Adds a live peer, or returns -1 when out of memory or numbers.
binder_host::PeerId addPeer(PeerTable& table, bool local) REQUIRES(table.mutex) {
    const size_t peer = table.count.load(std::memory_order_relaxed);
    if (peer > static_cast<size_t>(INT32_MAX))
        return -1;
    size_t offset = 0;
    const size_t segment = segmentOf(peer, &offset);
    if (segment >= kSegments)
        return -1;
    const auto id = static_cast<binder_host::PeerId>(peer);
    try {
        auto record = std::make_shared<PeerRecord>();
        if (local)
            record->pool = std::make_shared<ThreadPool>(id);
        table.records.emplace(id, std::move(record));
    } catch (...) {
        return -1;
    }
    std::atomic<bool>* flags = table.segments[segment].load(std::memory_order_relaxed);
    if (flags == nullptr) {
        flags = new (std::nothrow) std::atomic<bool>[kFirstSegment << segment];
        if (flags == nullptr) {
            table.records.erase(id);
            return -1;
        }
        table.segments[segment].store(flags, std::memory_order_release);
    }
    flags[offset].store(true, std::memory_order_relaxed);
    table.count.store(peer + 1, std::memory_order_release);
    return static_cast<binder_host::PeerId>(peer);
}

PeerTable& peers() {
    static PeerTable& table = []() -> PeerTable& {
        PeerTable& t = immortal<PeerTable>();
        LockGuard lock(t.mutex);
        addPeer(t, true);  // this process, alive from the start
        return t;
    }();
    return table;
}

std::shared_ptr<PeerRecord> recordOf(PeerTable& table, binder_host::PeerId peer) {
    LockGuard lock(table.mutex);
    auto it = table.records.find(peer);
    return it != table.records.end() ? it->second : nullptr;
}

// A socket pair: `from` calls on one end, `to` serves the other.
std::shared_ptr<Connection> connectPair(const std::weak_ptr<Session>& to) {
    std::shared_ptr<Session> serving = to.lock();
    if (serving == nullptr)
        return nullptr;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    std::shared_ptr<Connection> calling;
    try {
        calling = std::make_shared<Connection>(ends[0]);
    } catch (...) {
        ::close(ends[0]);
        ::close(ends[1]);
        return nullptr;
    }
    std::shared_ptr<Connection> served;
    try {
        served = std::make_shared<Connection>(ends[1]);
    } catch (...) {
        ::close(ends[1]);
        return nullptr;
    }
    if (!serving->addIncoming(std::move(served)))
        return nullptr;
    return calling;
}

}  // namespace

std::shared_ptr<ThreadPool> poolOf(binder_host::PeerId peer) {
    std::shared_ptr<PeerRecord> record = recordOf(peers(), peer);
    return record != nullptr ? record->pool : nullptr;
}

std::shared_ptr<std::atomic<size_t>> bufferInUse(binder_host::PeerId peer) {
    std::shared_ptr<PeerRecord> record = recordOf(peers(), peer);
    if (record == nullptr)
        return nullptr;
    return std::shared_ptr<std::atomic<size_t>>(record, &record->bufferInUse);
}

void countPeers(size_t* records, size_t* sessions) {
    PeerTable& table = peers();
    LockGuard lock(table.mutex);
    *records = table.records.size();
    *sessions = table.sessions.size();
}

binder_host::PeerId newProcessPeer() {
    PeerTable& table = peers();
    LockGuard lock(table.mutex);
    return addPeer(table, false);
}

void addSession(const std::shared_ptr<Session>& session) {
    PeerTable& table = peers();
    {
        LockGuard lock(table.mutex);
        if (binder_host::isPeerAlive(session->local()) &&
            binder_host::isPeerAlive(session->remote())) {
            table.sessions.push_back(session);
            return;
        }
    }
    session->kill();
}

std::shared_ptr<Session> sessionBetween(binder_host::PeerId local, binder_host::PeerId remote) {
    PeerTable& table = peers();
    LockGuard lock(table.mutex);
    for (const std::shared_ptr<Session>& s : table.sessions) {
        if (s->local() == local && s->remote() == remote)
            return s;
    }
    const auto isLocal = [&](binder_host::PeerId peer) REQUIRES(table.mutex) {
        auto it = table.records.find(peer);
        return it != table.records.end() && it->second->pool != nullptr &&
               binder_host::isPeerAlive(peer);
    };
    if (!isLocal(local) || !isLocal(remote))
        return nullptr;
    try {
        auto forward = std::make_shared<Session>(local, remote);
        auto backward = std::make_shared<Session>(remote, local);
        forward->setPartner(backward);
        backward->setPartner(forward);
        forward->setConnector([to = std::weak_ptr<Session>(backward)] { return connectPair(to); });
        backward->setConnector([to = std::weak_ptr<Session>(forward)] { return connectPair(to); });
        table.sessions.push_back(forward);
        table.sessions.push_back(backward);
        return forward;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace binder_impl

namespace binder_host {
namespace {
thread_local PeerId tCurrentPeer = kSelfPeer;
}  // namespace

// The name only helps whoever reads a test; nothing looks a peer up by it.
PeerId newPeer(const char* /*name*/) {
    binder_impl::PeerTable& table = binder_impl::peers();
    binder_impl::LockGuard lock(table.mutex);
    return binder_impl::addPeer(table, true);
}

void killPeer(PeerId peer) {
    std::vector<std::shared_ptr<binder_impl::Session>> ended;
    std::shared_ptr<binder_impl::ThreadPool> pool;
    {
        binder_impl::PeerTable& table = binder_impl::peers();
        binder_impl::LockGuard lock(table.mutex);
        std::atomic<bool>* alive = binder_impl::flagOf(table, peer);
        // Only the first kill notifies.
        if (alive == nullptr || !alive->exchange(false))
            return;
        auto& sessions = table.sessions;
        for (auto it = sessions.begin(); it != sessions.end();) {
            if ((*it)->local() == peer || (*it)->remote() == peer) {
                ended.push_back(std::move(*it));
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
        auto record = table.records.find(peer);
        if (record != table.records.end()) {
            pool = record->second->pool;
            table.records.erase(record);
        }
    }
    // After the mark: a link made from now on sees the peer dead, one made before is collected.
    for (const auto& session : ended)
        session->kill();
    if (pool != nullptr)
        pool->stopForDeath();
    binder_impl::notifyPeerDied(peer);
}

bool isPeerAlive(PeerId peer) {
    const std::atomic<bool>* alive = binder_impl::flagOf(binder_impl::peers(), peer);
    return alive != nullptr && alive->load();
}

PeerScope::PeerScope(PeerId peer) : mPrevious(tCurrentPeer) {
    tCurrentPeer = peer;
}

PeerScope::~PeerScope() {
    tCurrentPeer = mPrevious;
}

PeerId currentPeer() {
    return tCurrentPeer;
}

}  // namespace binder_host
