// Death links: each fires once, with its cookie, on a pool thread of the watcher and with no
// host lock held; unlinking and deleting the recipient take links away.
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "EchoBinder.h"

namespace host_binder_test {
namespace {

// A cookie that records the notifications it receives; `action` runs inside the notification.
struct Watch {
    // May be empty, and then the notification is only recorded.
    std::function<void()> action;

    std::mutex mutex;
    int deaths = 0;
    std::thread::id thread;
    binder_host::PeerId servedFor = -1;

    // Takes the lock because the count is written on a pool thread while the test reads it on its
    // own.
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return deaths;
    }
};

void onBinderDied(void* cookie) {
    auto* watch = static_cast<Watch*>(cookie);
    // Runs before the mutex is taken, so a slow action does not block count(). The death is
    // counted only after the action returns, so a count of 1 also means that the action has
    // finished.
    if (watch->action)
        watch->action();
    std::lock_guard<std::mutex> lock(watch->mutex);
    watch->deaths++;
    watch->thread = std::this_thread::get_id();
    watch->servedFor = binder_host::currentPeer();
}

// A client peer with one binder.
struct Client {
    binder_host::PeerId peer = binder_host::newPeer("client");
    EchoProbe probe;
    // Initialised from the two members above, so the order of declaration matters. Destruction
    // runs in reverse, releasing this reference while the probe still exists.
    ndk::SpAIBinder binder = newEchoBinder(peer, &probe);
};

ndk::ScopedAIBinder_DeathRecipient newRecipient() {
    return ndk::ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient_new(onBinderDied));
}

TEST(Death, EachLinkFiresOnceWithItsCookieOnAHostThreadForTheWatcher) {
    Client client;
    auto recipient = newRecipient();
    Watch first;
    Watch second;
    // The cookie is a plain pointer to a local, so each test drains the notifications before its
    // watches go out of scope.
    ASSERT_EQ(AIBinder_linkToDeath(client.binder.get(), recipient.get(), &first), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(client.binder.get(), recipient.get(), &second), STATUS_OK);

    binder_host::killPeer(client.peer);
    // Killing a peer that is already dead must not fire the links again, so both counts stay at 1.
    binder_host::killPeer(client.peer);
    ASSERT_TRUE(binder_host::drainDeathNotifications());

    // Thread and peer are read without the lock, which works only because the drain above has seen
    // both notifications through.
    for (Watch* watch : {&first, &second}) {
        EXPECT_EQ(watch->count(), 1);
        EXPECT_NE(watch->thread, std::this_thread::get_id());
        EXPECT_EQ(watch->servedFor, binder_host::kSelfPeer);
    }
    // The links are spent: unlinking finds nothing.
    EXPECT_EQ(AIBinder_unlinkToDeath(client.binder.get(), recipient.get(), &first),
              STATUS_NAME_NOT_FOUND);
}

TEST(Death, RefusedLinksReturnNonzero) {
    Client dead;
    // The peer dies before the link is attempted, so linking has to refuse at once instead of
    // waiting for a death that has already happened.
    binder_host::killPeer(dead.peer);
    EchoProbe localProbe;
    ndk::SpAIBinder local = newEchoBinder(binder_host::kSelfPeer, &localProbe);
    Client live;
    auto recipient = newRecipient();
    Watch watch;

    struct Case {
        const char* name;
        AIBinder* binder;
        AIBinder_DeathRecipient* recipient;
        binder_status_t status;
    };
    const Case cases[] = {
        {"binder of a dead peer", dead.binder.get(), recipient.get(), STATUS_DEAD_OBJECT},
        {"binder of the watcher itself", local.get(), recipient.get(), STATUS_INVALID_OPERATION},
        {"no binder", nullptr, recipient.get(), STATUS_UNEXPECTED_NULL},
        {"no recipient", live.binder.get(), nullptr, STATUS_UNEXPECTED_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AIBinder_linkToDeath(c.binder, c.recipient, &watch), c.status);
    }
    // The live peer dies as well, to show that a link refused for its missing recipient left
    // nothing behind that could fire.
    binder_host::killPeer(live.peer);
    ASSERT_TRUE(binder_host::drainDeathNotifications());
    EXPECT_EQ(watch.count(), 0);
}

TEST(Death, UnlinkRemovesOneLink) {
    Client client;
    auto recipient = newRecipient();
    Watch watch;
    ASSERT_EQ(AIBinder_linkToDeath(client.binder.get(), recipient.get(), &watch), STATUS_OK);
    // The same binder, recipient and cookie linked twice make two separate links. One unlink takes
    // away one of them, so the death below is counted 2 - 1 = 1 time.
    ASSERT_EQ(AIBinder_linkToDeath(client.binder.get(), recipient.get(), &watch), STATUS_OK);

    EXPECT_EQ(AIBinder_unlinkToDeath(client.binder.get(), recipient.get(), &watch), STATUS_OK);
    Watch otherCookie;
    // The cookie is part of what identifies a link: the remaining link has the same binder and
    // recipient, but is not found under another cookie.
    EXPECT_EQ(AIBinder_unlinkToDeath(client.binder.get(), recipient.get(), &otherCookie),
              STATUS_NAME_NOT_FOUND);

    binder_host::killPeer(client.peer);
    ASSERT_TRUE(binder_host::drainDeathNotifications());
    EXPECT_EQ(watch.count(), 1);
}

TEST(Death, DeletingTheRecipientUnlinksEverythingItWatched) {
    Client a;
    Client b;
    // Held as a raw pointer because the test deletes it by hand; a scoped one would delete it a
    // second time.
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(onBinderDied);
    Watch watch;
    ASSERT_EQ(AIBinder_linkToDeath(a.binder.get(), recipient, &watch), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(b.binder.get(), recipient, &watch), STATUS_OK);

    AIBinder_DeathRecipient_delete(recipient);
    // Deleting null is allowed and does nothing.
    AIBinder_DeathRecipient_delete(nullptr);
    binder_host::killPeer(a.peer);
    binder_host::killPeer(b.peer);
    ASSERT_TRUE(binder_host::drainDeathNotifications());
    EXPECT_EQ(watch.count(), 0);
}

TEST(Death, DeletingTheRecipientDropsItsQueuedNotifications) {
    // A watcher with one pool thread: the first notification holds it, so the second must
    // wait in the queue.
    const binder_host::PeerId watcher = binder_host::newPeer("watcher");
    Client blocker;
    Client queued;
    auto blockingRecipient = newRecipient();
    AIBinder_DeathRecipient* queuedRecipient = AIBinder_DeathRecipient_new(onBinderDied);

    std::promise<void> release;
    // A std::function must be copyable and a plain future is not, so the action captures a shared
    // one.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> arrived;
    Watch blocking;
    blocking.action = [released, &arrived] {
        arrived.set_value();
        // The wait is bounded, so a test that never releases it cannot hold the pool thread for
        // ever.
        released.wait_for(std::chrono::seconds(5));
    };
    Watch dropped;
    {
        // Links made in this scope belong to the watcher, and the thread limit is set for that
        // peer too, so both notifications compete for its single thread.
        binder_host::PeerScope scope(watcher);
        ASSERT_TRUE(ABinderProcess_setThreadPoolMaxThreadCount(1));
        ASSERT_EQ(AIBinder_linkToDeath(blocker.binder.get(), blockingRecipient.get(), &blocking),
                  STATUS_OK);
        ASSERT_EQ(AIBinder_linkToDeath(queued.binder.get(), queuedRecipient, &dropped), STATUS_OK);
    }

    binder_host::killPeer(blocker.peer);
    // Only once the action has started is the single thread known to be busy. Killing the second
    // peer earlier could let its notification run first.
    arrived.get_future().wait();
    binder_host::killPeer(queued.peer);
    // The recipient goes while its notification is still queued, and the thread is released only
    // afterwards. The other way round, the notification could run before the deletion.
    AIBinder_DeathRecipient_delete(queuedRecipient);
    release.set_value();

    ASSERT_TRUE(binder_host::drainDeathNotifications());
    EXPECT_EQ(blocking.count(), 1);
    EXPECT_EQ(dropped.count(), 0);
}

TEST(Death, TheLastReferenceTakesItsLinksAlong) {
    const binder_host::PeerId peer = binder_host::newPeer("client");
    EchoProbe probe;
    ndk::SpAIBinder binder = newEchoBinder(peer, &probe);
    auto recipient = newRecipient();
    Watch watch;
    ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), &watch), STATUS_OK);

    // A link does not keep its binder alive: dropping the only reference destroys the binder and
    // its links, so the peer's death finds nobody to tell.
    binder = nullptr;
    binder_host::killPeer(peer);
    ASSERT_TRUE(binder_host::drainDeathNotifications());
    EXPECT_EQ(watch.count(), 0);
}

// Were a host lock held around the callback, one of these calls would deadlock and the drain
// below would time out.
TEST(Death, TheRecipientMayUseTheWholeBinderApi) {
    Client dying;
    Client other;
    Client later;
    auto recipient = newRecipient();
    auto spare = newRecipient();
    Watch nested;
    Watch watch;

    struct Seen {
        // The statuses start at -1, which is not STATUS_OK, so a step the action never reached
        // fails its check below.
        binder_status_t link = -1;
        binder_status_t unlink = -1;
        binder_status_t call = -1;
        bool drained = false;
        bool lookedUp = false;
    } seen;
    // Captures the test's locals by reference, which holds because the drain at the end waits for
    // this action before they go away.
    watch.action = [&] {
        seen.link = AIBinder_linkToDeath(other.binder.get(), spare.get(), &nested);
        seen.unlink = AIBinder_unlinkToDeath(other.binder.get(), spare.get(), &nested);
        EchoAnswer answer;
        seen.call = echo(other.binder, 1, &answer);
        ndk::SpAIBinder none(AServiceManager_checkService("host.binder.test/none"));
        seen.lookedUp = true;
        // Deletes a recipient from inside a notification. Its only link was removed just above, so
        // nothing refers to it any more.
        spare.set(nullptr);
        // Uses the very recipient whose callback is running, with another cookie, so the new death
        // is counted in `nested` and does not start this action again.
        ASSERT_EQ(AIBinder_linkToDeath(later.binder.get(), recipient.get(), &nested), STATUS_OK);
        binder_host::killPeer(later.peer);
        // The notification making this call has not ended yet, so a drain that waited for it as
        // well would be waiting for itself.
        seen.drained = binder_host::drainDeathNotifications();
    };
    ASSERT_EQ(AIBinder_linkToDeath(dying.binder.get(), recipient.get(), &watch), STATUS_OK);

    binder_host::killPeer(dying.peer);
    ASSERT_TRUE(binder_host::drainDeathNotifications());
    EXPECT_EQ(watch.count(), 1);
    EXPECT_EQ(seen.link, STATUS_OK);
    EXPECT_EQ(seen.unlink, STATUS_OK);
    EXPECT_EQ(seen.call, STATUS_OK);
    EXPECT_TRUE(seen.lookedUp);
    EXPECT_TRUE(seen.drained);
    EXPECT_EQ(nested.count(), 1) << "a death queued from inside a notification comes after it";
}

}  // namespace
}  // namespace host_binder_test
