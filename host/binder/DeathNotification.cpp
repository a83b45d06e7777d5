// Death recipients and links; the notifications run on pool threads of the watching peer.
#include "DeathNotification.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <vector>

#include "Binder.h"
#include "Guarded.h"
#include "Immortal.h"
#include "Lock.h"
#include "Peers.h"
#include "ThreadPool.h"

using binder_impl::LockGuard;
using binder_impl::Mutex;
using binder_impl::UniqueLock;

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

struct DeathState {
    Mutex mutex;
    std::condition_variable idle;
    std::vector<Link> links GUARDED_BY(mutex);
    // Notifications handed to pools and not yet finished.
    size_t outstanding GUARDED_BY(mutex) = 0;
};

DeathState& deathState() {
    return binder_impl::immortal<DeathState>();
}

thread_local bool tInNotification = false;

void finished(DeathState& state) {
    LockGuard lock(state.mutex);
    if (--state.outstanding == 0)
        state.idle.notify_all();
}

// Runs on a pool thread of the watcher. A recipient deleted meanwhile is not called.
void deliver(const std::weak_ptr<Recipient>& weakRecipient, void* cookie,
             binder_host::PeerId watcher) {
    DeathState& state = deathState();
    std::shared_ptr<Recipient> recipient =
        binder_host::isPeerAlive(watcher) ? weakRecipient.lock() : nullptr;
    if (recipient != nullptr) {
        tInNotification = true;
        try {
            recipient->onBinderDied(cookie);
        } catch (...) {
            // A throwing recipient must not take the pool thread with it.
        }
        tInNotification = false;
    }
    recipient.reset();
    finished(state);
}

}  // namespace

struct AIBinder_DeathRecipient {
    std::shared_ptr<Recipient> recipient;
};

namespace binder_impl {

void notifyPeerDied(binder_host::PeerId peer) {
    struct Due {
        std::weak_ptr<Recipient> recipient;
        void* cookie;
        binder_host::PeerId watcher;
        std::shared_ptr<ThreadPool> pool;
    };
    std::vector<Due> due;
    DeathState& state = deathState();
    {
        LockGuard lock(state.mutex);
        // A dead process watches nothing any more.
        state.links.erase(std::remove_if(state.links.begin(), state.links.end(),
                                         [&](const Link& link) { return link.watcher == peer; }),
                          state.links.end());
        auto dead =
            std::stable_partition(state.links.begin(), state.links.end(),
                                  [&](const Link& link) { return link.binder->peer != peer; });
        for (auto it = dead; it != state.links.end(); ++it) {
            try {
                due.push_back(Due{it->recipient, it->cookie, it->watcher, poolOf(it->watcher)});
                ++state.outstanding;
            } catch (...) {
                // Out of memory: this notification is lost, the others still go out.
            }
        }
        state.links.erase(dead, state.links.end());
    }
    for (Due& d : due) {
        if (d.pool == nullptr ||
            !d.pool->post([r = d.recipient, c = d.cookie, w = d.watcher] { deliver(r, c, w); }))
            finished(state);
    }
}

void dropDeathLinks(const AIBinder* binder) {
    DeathState& state = deathState();
    LockGuard lock(state.mutex);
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

// A notification already being delivered runs to its end; one not yet started is dropped.
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr)
        return;
    {
        DeathState& state = deathState();
        LockGuard lock(state.mutex);
        const Recipient* target = recipient->recipient.get();
        state.links.erase(
            std::remove_if(state.links.begin(), state.links.end(),
                           [&](const Link& l) { return l.recipient.get() == target; }),
            state.links.end());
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
        LockGuard lock(state.mutex);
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
    LockGuard lock(state.mutex);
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
    // A notification cannot wait for itself.
    if (tInNotification)
        return true;
    DeathState& state = deathState();
    UniqueLock lock(state.mutex);
    return lock.waitFor(state.idle, std::chrono::seconds(10),
                        [&]() REQUIRES(state.mutex) { return state.outstanding == 0; });
}

size_t deathNotificationsOutstanding() {
    DeathState& state = deathState();
    LockGuard lock(state.mutex);
    return state.outstanding;
}

}  // namespace binder_host
