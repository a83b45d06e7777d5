// The simulated processes binders belong to.
#include <mutex>
#include <vector>

#include <host/binder_host.h>

#include "DeathNotification.h"
#include "Immortal.h"

namespace binder_host {
namespace {

struct PeerTable {
    std::mutex mutex;
    // Indexed by PeerId; this process is alive from the start.
    std::vector<bool> alive{true};
};

PeerTable& peers() {
    return binder_impl::immortal<PeerTable>();
}

thread_local PeerId tCurrentPeer = kSelfPeer;

}  // namespace

// The name only helps whoever reads a test; nothing looks a peer up by it.
PeerId newPeer(const char* /*name*/) {
    PeerTable& table = peers();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.alive.push_back(true);
    return static_cast<PeerId>(table.alive.size() - 1);
}

void killPeer(PeerId peer) {
    {
        PeerTable& table = peers();
        std::lock_guard<std::mutex> lock(table.mutex);
        if (peer < 0 || static_cast<size_t>(peer) >= table.alive.size())
            return;
        if (!table.alive[peer])
            return;
        table.alive[peer] = false;
    }
    // After the mark: a link made from now on sees the peer dead, one made before is collected.
    binder_impl::notifyPeerDied(peer);
}

bool isPeerAlive(PeerId peer) {
    PeerTable& table = peers();
    std::lock_guard<std::mutex> lock(table.mutex);
    return peer >= 0 && static_cast<size_t>(peer) < table.alive.size() && table.alive[peer];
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
