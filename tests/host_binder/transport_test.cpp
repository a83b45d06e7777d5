// What every call between peers goes through: connections that die with their peer, bounded
// pools, the buffer limits, nested calls and the caller's identity.
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "GateBinder.h"

namespace host_binder_test {
namespace {

// Pins calls in flight with a gate binder and checks what the transport does around them. The
// usual order is to start hold() on another thread, wait with waitHeld() until the stub is parked,
// then kill a peer, use up its pool or fill its buffer, and finally open the gate and read the
// result. held() counts arrivals and does not fall when calls leave; an opened gate stays open for
// later calls. bounce() covers nested calls and records the thread and caller of each. This bound
// turns a hang into a failed check.
constexpr auto kBound = std::chrono::seconds(5);
// Only ever waited for something that must not happen.
constexpr auto kSettle = std::chrono::milliseconds(100);
// 1,048,576 - 8,192 = 1,040,384 bytes: a call of this size still passes, and four bytes more fail.
constexpr size_t kMaxCall = 1024 * 1024 - 8 * 1024;

// Only waits and does not take the result, so get() can still be called once afterwards.
template <typename Result>
bool finishes(std::future<Result>& f) {
    return f.wait_for(kBound) == std::future_status::ready;
}

// The binder comes last because it is built from the peer and the probe's address, and so it is
// also released first.
struct Server {
    binder_host::PeerId peer = binder_host::newPeer("server");
    GateProbe probe;
    ndk::SpAIBinder binder = newGateBinder(peer, &probe);
};

TEST(Transport, ACallInFlightFailsAtOnceWhenItsPeerDiesAndSoDoesEveryLaterOne) {
    Server server;
    auto call = std::async(std::launch::async, [&] { return hold(server.binder); });
    ASSERT_TRUE(server.probe.waitHeld(1));

    binder_host::killPeer(server.peer);
    // The stub still waits at its gate; the caller has its answer already.
    ASSERT_TRUE(finishes(call));
    EXPECT_EQ(call.get(), STATUS_DEAD_OBJECT);
    // Still one arrival with the gate shut, so it was the death that ended the call.
    EXPECT_EQ(server.probe.held(), 1);
    // Frees the stub, which would otherwise stay parked although its caller has gone.
    server.probe.open();

    EXPECT_EQ(hold(server.binder), STATUS_DEAD_OBJECT);
    // The gate is open now, so a delivered call would have raised this to 2.
    EXPECT_EQ(server.probe.held(), 1);
    auto recipient = ndk::ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient_new([](void*) {}));
    EXPECT_EQ(AIBinder_linkToDeath(server.binder.get(), recipient.get(), nullptr),
              STATUS_DEAD_OBJECT);
}

TEST(Transport, ADeadPeerMakesNoCalls) {
    GateProbe probe;
    ndk::SpAIBinder mine = newGateBinder(binder_host::kSelfPeer, &probe);
    // Opened beforehand so that a call delivered by mistake would return and be counted instead of
    // blocking the test.
    probe.open();
    const binder_host::PeerId dead = binder_host::newPeer("dead");
    binder_host::killPeer(dead);

    // From here this thread calls as the dead peer. The binder's own peer is alive, so the failure
    // comes from the caller's side.
    binder_host::PeerScope scope(dead);
    EXPECT_EQ(hold(mine), STATUS_DEAD_OBJECT);
    EXPECT_EQ(probe.held(), 0);
}

TEST(Transport, CallsWaitWhileEveryPoolThreadOfTheServerIsBusy) {
    Server server;
    {
        // The limit applies to the current peer's pool, so it is set in the server's scope, and
        // before the first call because a running pool refuses a change.
        binder_host::PeerScope scope(server.peer);
        ASSERT_TRUE(ABinderProcess_setThreadPoolMaxThreadCount(2));
    }
    std::vector<std::future<binder_status_t>> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return hold(server.binder); }));
    ASSERT_TRUE(server.probe.waitHeld(2));
    // Gives the third call time to reach the stub if anything would let it.
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(server.probe.held(), 2) << "a third thread served";

    server.probe.open();
    for (auto& call : calls) {
        ASSERT_TRUE(finishes(call));
        EXPECT_EQ(call.get(), STATUS_OK);
    }
    // The third call was queued, not refused: it ran once a thread came free.
    EXPECT_EQ(server.probe.held(), 3);
    {
        binder_host::PeerScope scope(server.peer);
        EXPECT_FALSE(ABinderProcess_setThreadPoolMaxThreadCount(4)) << "fixed once running";
    }
}

// Shared by both notices and the test thread; every field is accessed under the mutex.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    std::vector<binder_host::PeerId> servedFor;
    std::vector<std::thread::id> threads;
};

TEST(Transport, DeathNoticesRunOnPoolThreadsOfTheWatcherAtTheSameTime) {
    const binder_host::PeerId watcher = binder_host::newPeer("watcher");
    Server first;
    Server second;
    Rendezvous meeting;
    // Each notice waits for the other: only notices running at the same time both finish.
    auto recipient = ndk::ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient_new([](void* c) {
        auto* m = static_cast<Rendezvous*>(c);
        std::unique_lock<std::mutex> lock(m->mutex);
        ++m->arrived;
        m->servedFor.push_back(binder_host::currentPeer());
        m->threads.push_back(std::this_thread::get_id());
        m->changed.notify_all();
        // The wait lets go of the mutex so the other notice can enter. Being bounded, it also ends
        // if notices come one after another on a single thread, and the thread ids compared below
        // then match.
        m->changed.wait_for(lock, kBound, [&] { return m->arrived == 2; });
    }));
    {
        // Notices are delivered to the peer that made the link, so both links are made as the
        // watcher.
        binder_host::PeerScope scope(watcher);
        ASSERT_EQ(AIBinder_linkToDeath(first.binder.get(), recipient.get(), &meeting), STATUS_OK);
        ASSERT_EQ(AIBinder_linkToDeath(second.binder.get(), recipient.get(), &meeting), STATUS_OK);
    }
    binder_host::killPeer(first.peer);
    binder_host::killPeer(second.peer);
    ASSERT_TRUE(binder_host::drainDeathNotifications());

    std::lock_guard<std::mutex> lock(meeting.mutex);
    ASSERT_EQ(meeting.arrived, 2);
    EXPECT_EQ(meeting.servedFor, (std::vector<binder_host::PeerId>{watcher, watcher}));
    EXPECT_NE(meeting.threads[0], meeting.threads[1]);
    // The killing thread must not run the notice itself.
    EXPECT_NE(meeting.threads[0], std::this_thread::get_id());
}

TEST(Transport, ADeathNoticeWaitsForAFreePoolThread) {
    Server watcher;
    {
        binder_host::PeerScope scope(watcher.peer);
        // With a single thread, one parked hold() uses up the whole pool.
        ASSERT_TRUE(ABinderProcess_setThreadPoolMaxThreadCount(1));
    }
    Server client;
    std::atomic<int> notices{0};
    auto recipient = ndk::ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient_new(
        [](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); }));
    {
        binder_host::PeerScope scope(watcher.peer);
        ASSERT_EQ(AIBinder_linkToDeath(client.binder.get(), recipient.get(), &notices), STATUS_OK);
    }
    auto busy = std::async(std::launch::async, [&] { return hold(watcher.binder); });
    ASSERT_TRUE(watcher.probe.waitHeld(1));

    binder_host::killPeer(client.peer);
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(notices.load(), 0) << "delivered without a free pool thread";

    // The gate must open before the drain, because the pending notice needs the thread that hold()
    // occupies.
    watcher.probe.open();
    ASSERT_TRUE(finishes(busy));
    ASSERT_TRUE(binder_host::drainDeathNotifications());
    EXPECT_EQ(notices.load(), 1);
}

TEST(Transport, ACallLargerThanTheBufferAllowsFails) {
    struct Case {
        const char* name;
        size_t bytes;
        binder_status_t status;
    };
    const Case cases[] = {
        {"the largest call", kMaxCall, STATUS_OK},
        {"one word more", kMaxCall + 4, STATUS_FAILED_TRANSACTION},
        {"two MiB", 2 * 1024 * 1024, STATUS_FAILED_TRANSACTION},
    };
    Server server;
    // Opened first so that the call that fits returns at once.
    server.probe.open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hold(server.binder, c.bytes), c.status);
    }
    // Of the three calls only the largest permitted one arrived; the oversized ones never reached
    // the stub.
    EXPECT_EQ(server.probe.held(), 1);
}

TEST(Transport, CallsInFlightShareTheReceiversBuffer) {
    // One call of 600 KiB fits the 1,016 KiB limit, but two at once need 1,200 KiB.
    constexpr size_t kCall = 600 * 1024;
    Server server;
    auto first = std::async(std::launch::async, [&] { return hold(server.binder, kCall); });
    ASSERT_TRUE(server.probe.waitHeld(1));
    // A full buffer fails the call straight away, whereas a busy pool makes it wait.
    EXPECT_EQ(hold(server.binder, kCall), STATUS_FAILED_TRANSACTION);

    server.probe.open();
    ASSERT_TRUE(finishes(first));
    EXPECT_EQ(first.get(), STATUS_OK);
    EXPECT_EQ(hold(server.binder, kCall), STATUS_OK) << "the buffer is free again";
}

TEST(Transport, NestedCallsGoBackToTheThreadThatWaits) {
    Server server;
    GateProbe mineProbe;
    ndk::SpAIBinder mine = newGateBinder(binder_host::kSelfPeer, &mineProbe);
    // Here -> server -> here -> server.
    ASSERT_EQ(bounce(server.binder, mine, 2), STATUS_OK);

    const std::vector<Served> there = server.probe.served();
    const std::vector<Served> here = mineProbe.served();
    // Depth 2 makes three calls in all: the server serves the first and third, this side the
    // second.
    ASSERT_EQ(there.size(), 2u);
    ASSERT_EQ(here.size(), 1u);
    // This thread is blocked in bounce(), yet it serves the call coming back, so nesting needs no
    // spare pool thread.
    EXPECT_EQ(here[0].thread, std::this_thread::get_id());
    EXPECT_EQ(here[0].peer, binder_host::kSelfPeer);
    EXPECT_EQ(there[1].thread, there[0].thread);
    EXPECT_EQ(there[0].peer, server.peer);
    EXPECT_NE(there[0].thread, std::this_thread::get_id());
}

TEST(Transport, TheCallerIsKnownFromItsSocket) {
    Server server;
    // Depth 0 with no binder to call back makes exactly one call.
    ASSERT_EQ(bounce(server.binder, ndk::SpAIBinder(), 0), STATUS_OK);
    const std::vector<Served> served = server.probe.served();
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].uid, ::getuid());
    EXPECT_EQ(served[0].pid, ::getpid());
    // Outside any call it is this process.
    EXPECT_EQ(AIBinder_getCallingPid(), ::getpid());
}

}  // namespace
}  // namespace host_binder_test
