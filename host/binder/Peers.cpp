// The simulated processes binders belong to.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include <host/binder_host.h>

#include "DeathNotification.h"
#include "Immortal.h"

namespace binder_host {
namespace {

// Every transaction asks whether its target's peer lives, so reading a flag takes no lock.
// Flags live in segments of doubling size that never move once published: segment s holds
// the peers from kFirstSegment * (2^s - 1) on. Only creating and killing peers lock.
constexpr size_t kFirstSegment = 64;
constexpr size_t kSegments = 26;  // room for more peers than a PeerId can number

struct PeerTable {
    std::mutex mutex;
    std::atomic<std::atomic<bool>*> segments[kSegments] = {};
    // Peers [0, count) exist; published after their flag.
    std::atomic<size_t> count{0};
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
std::atomic<bool>* flagOf(const PeerTable& table, PeerId peer) {
    if (peer < 0 || static_cast<size_t>(peer) >= table.count.load(std::memory_order_acquire))
        return nullptr;
    size_t offset = 0;
    const size_t segment = segmentOf(static_cast<size_t>(peer), &offset);
    return table.segments[segment].load(std::memory_order_acquire) + offset;
}

// Adds a live peer, or returns -1 when out of memory or numbers. Called with the mutex held.
PeerId addPeer(PeerTable& table) {
    const size_t peer = table.count.load(std::memory_order_relaxed);
    if (peer > static_cast<size_t>(INT32_MAX))
        return -1;
    size_t offset = 0;
    const size_t segment = segmentOf(peer, &offset);
    if (segment >= kSegments)
        return -1;
    std::atomic<bool>* flags = table.segments[segment].load(std::memory_order_relaxed);
    if (flags == nullptr) {
        flags = new (std::nothrow) std::atomic<bool>[kFirstSegment << segment];
        if (flags == nullptr)
            return -1;
        table.segments[segment].store(flags, std::memory_order_release);
    }
    flags[offset].store(true, std::memory_order_relaxed);
    table.count.store(peer + 1, std::memory_order_release);
    return static_cast<PeerId>(peer);
}

PeerTable& peers() {
    static PeerTable& table = []() -> PeerTable& {
        PeerTable& t = binder_impl::immortal<PeerTable>();
        std::lock_guard<std::mutex> lock(t.mutex);
        addPeer(t);  // this process, alive from the start
        return t;
    }();
    return table;
}

thread_local PeerId tCurrentPeer = kSelfPeer;

}  // namespace

// The name only helps whoever reads a test; nothing looks a peer up by it.
PeerId newPeer(const char* /*name*/) {
    PeerTable& table = peers();
    std::lock_guard<std::mutex> lock(table.mutex);
    return addPeer(table);
}

void killPeer(PeerId peer) {
    {
        PeerTable& table = peers();
        std::lock_guard<std::mutex> lock(table.mutex);
        std::atomic<bool>* alive = flagOf(table, peer);
        // Only the first kill notifies.
        if (alive == nullptr || !alive->exchange(false))
            return;
    }
    // After the mark: a link made from now on sees the peer dead, one made before is collected.
    binder_impl::notifyPeerDied(peer);
}

bool isPeerAlive(PeerId peer) {
    const std::atomic<bool>* alive = flagOf(peers(), peer);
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
