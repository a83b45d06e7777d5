// Death recipients, links, and the host binder thread that delivers the notifications.
#include "DeathNotification.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Binder.h"
#include "Guarded.h"
#include "Immortal.h"

namespace {

struct Recipient {
    AIBinder_DeathRecipient_onBinderDied onBinderDied = nullptr;
};

struct Link {
    const AIBinder* binder;
    std::shared_ptr<Recipient> recipient;
    void* cookie;
    // Who linked: the notification runs for that peer.
    binder_host::PeerId watcher;
};

struct Notification {
    std::shared_ptr<Recipient> recipient;
    void* cookie;
    binder_host::PeerId watcher;
};

struct DeathState {
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable idle;
    std::vector<Link> links;
    std::deque<Notification> pending;
    bool delivering = false;
    bool threadStarted = false;
};

DeathState& deathState() {
    return binder_impl::immortal<DeathState>();
}

thread_local bool tOnDeliveryThread = false;

// Drains the queue forever. It is detached and its state is never destroyed, so it may still
// be waiting when the process exits.
void deliveryLoop() {
    tOnDeliveryThread = true;
    DeathState& state = deathState();
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        state.queued.wait(lock, [&] { return !state.pending.empty(); });
        Notification next = std::move(state.pending.front());
        state.pending.pop_front();
        state.delivering = true;
        lock.unlock();
        {
            binder_host::PeerScope scope(next.watcher);
            try {
                next.recipient->onBinderDied(next.cookie);
            } catch (...) {
                // A throwing recipient must not take the delivery of all later deaths with it.
            }
        }
        next.recipient.reset();
        lock.lock();
        state.delivering = false;
        if (state.pending.empty())
            state.idle.notify_all();
    }
}

// Called with the state locked. Without a thread nothing could be delivered, so a failure to
// start one is retried at the next death.
void ensureDeliveryThread(DeathState& state) {
    if (state.threadStarted)
        return;
    try {
        std::thread(deliveryLoop).detach();
        state.threadStarted = true;
    } catch (...) {
    }
}

}  // namespace

struct AIBinder_DeathRecipient {
    std::shared_ptr<Recipient> recipient;
};

namespace binder_impl {

void notifyPeerDied(binder_host::PeerId peer) {
    DeathState& state = deathState();
    std::lock_guard<std::mutex> lock(state.mutex);
    ensureDeliveryThread(state);
    // A dead process watches nothing any more.
    state.links.erase(std::remove_if(state.links.begin(), state.links.end(),
                                     [&](const Link& link) { return link.watcher == peer; }),
                      state.links.end());
    state.pending.erase(std::remove_if(state.pending.begin(), state.pending.end(),
                                       [&](const Notification& n) { return n.watcher == peer; }),
                        state.pending.end());
    auto dead = std::stable_partition(state.links.begin(), state.links.end(),
                                      [&](const Link& link) { return link.binder->peer != peer; });
    for (auto it = dead; it != state.links.end(); ++it) {
        try {
            state.pending.push_back(
                Notification{std::move(it->recipient), it->cookie, it->watcher});
        } catch (...) {
            // Out of memory: this notification is lost, the others still go out.
        }
    }
    state.links.erase(dead, state.links.end());
    state.queued.notify_one();
}

void dropDeathLinks(const AIBinder* binder) {
    DeathState& state = deathState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.links.erase(std::remove_if(state.links.begin(), state.links.end(),
                                     [&](const Link& link) { return link.binder == binder; }),
                      state.links.end());
}

}  // namespace binder_impl

extern "C" {

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied) {
    if (onBinderDied == nullptr)
        return nullptr;
    try {
        auto recipient = std::make_shared<Recipient>();
        recipient->onBinderDied = onBinderDied;
        return new AIBinder_DeathRecipient{std::move(recipient)};
    } catch (...) {
        return nullptr;
    }
}

// A notification already being delivered runs to its end; it keeps its own reference.
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr)
        return;
    {
        DeathState& state = deathState();
        std::lock_guard<std::mutex> lock(state.mutex);
        const Recipient* target = recipient->recipient.get();
        state.links.erase(
            std::remove_if(state.links.begin(), state.links.end(),
                           [&](const Link& l) { return l.recipient.get() == target; }),
            state.links.end());
        state.pending.erase(
            std::remove_if(state.pending.begin(), state.pending.end(),
                           [&](const Notification& n) { return n.recipient.get() == target; }),
            state.pending.end());
        if (state.pending.empty() && !state.delivering)
            state.idle.notify_all();
    }
    delete recipient;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
    if (binder == nullptr || recipient == nullptr)
        return STATUS_UNEXPECTED_NULL;
    const binder_host::PeerId watcher = binder_host::currentPeer();
    // The platform only watches binders of other processes.
    if (binder->peer == watcher)
        return STATUS_INVALID_OPERATION;
    return binder_impl::guarded([&]() -> binder_status_t {
        DeathState& state = deathState();
        std::lock_guard<std::mutex> lock(state.mutex);
        // Checked under the lock that killPeer's collection takes, so no link slips between.
        if (!binder_host::isPeerAlive(binder->peer))
            return STATUS_DEAD_OBJECT;
        state.links.push_back(Link{binder, recipient->recipient, cookie, watcher});
        return STATUS_OK;
    });
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
    if (binder == nullptr || recipient == nullptr)
        return STATUS_UNEXPECTED_NULL;
    DeathState& state = deathState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = std::find_if(state.links.begin(), state.links.end(), [&](const Link& link) {
        return link.binder == binder && link.recipient == recipient->recipient &&
               link.cookie == cookie;
    });
    if (it == state.links.end())
        return STATUS_NAME_NOT_FOUND;
    state.links.erase(it);
    return STATUS_OK;
}

}  // extern "C"

namespace binder_host {

bool drainDeathNotifications() {
    // The delivery thread cannot wait for itself.
    if (tOnDeliveryThread)
        return true;
    DeathState& state = deathState();
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.idle.wait_for(lock, std::chrono::seconds(10),
                               [&] { return state.pending.empty() && !state.delivering; });
}

}  // namespace binder_host
