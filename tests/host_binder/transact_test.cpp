// Transactions reach the binder's peer over its connections, and fail once that peer dies.
#include <chrono>
#include <string>
#include <thread>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "EchoBinder.h"

namespace host_binder_test {
namespace {

// Gives each test a new peer with an echo binder on it, and a probe that counts how often the stub
// ran. Tests call through echo() or a hand-made parcel, then compare the returned status with the
// probe's count. That count separates a call that failed in the stub from one that was refused
// before reaching it.
class Transact : public ::testing::Test {
  protected:
    binder_host::PeerId peer = binder_host::newPeer("server");
    EchoProbe probe;
    // Declared last because its initializer needs the peer and the probe's address. Members are
    // destroyed in reverse, so this reference is dropped while the probe still exists.
    ndk::SpAIBinder binder = newEchoBinder(peer, &probe);
};

TEST_F(Transact, MarshalsBothWaysAndServesForTheBinderPeer) {
    EchoAnswer answer;
    ASSERT_EQ(echo(binder, 41, &answer), STATUS_OK);
    EXPECT_EQ(answer.value, 42);
    EXPECT_EQ(answer.servedBy, peer);
    // The stub ran as `peer`, but the calling thread keeps its own identity.
    EXPECT_EQ(binder_host::currentPeer(), binder_host::kSelfPeer);
    EXPECT_EQ(probe.calls, 1);
}

TEST_F(Transact, HandsBackTheStubResultAndAReplyOnlyWhenThereIsOne) {
    struct Case {
        const char* name;
        transaction_code_t code;
        binder_flags_t flags;
        binder_status_t status;
        int32_t replySize;  // -1: no reply parcel
    };
    const Case cases[] = {
        {"two-way", kEcho, 0, STATUS_OK, 8},
        {"one-way runs but answers nothing", kEcho, FLAG_ONEWAY, STATUS_OK, 0},
        {"failing stub", kFailAfterWriting, 0, STATUS_BAD_VALUE, -1},
        {"throwing stub", kThrow, 0, STATUS_UNKNOWN_ERROR, -1},
        {"unknown code", 999, 0, STATUS_UNKNOWN_TRANSACTION, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one probe, so each checks the increase, not the total.
        const int callsBefore = probe.calls;
        ndk::ScopedAParcel in;
        ASSERT_EQ(AIBinder_prepareTransaction(binder.get(), in.getR()), STATUS_OK);
        AParcel_writeInt32(in.get(), 1);
        ndk::ScopedAParcel out;
        EXPECT_EQ(AIBinder_transact(binder.get(), c.code, in.getR(), out.getR(), c.flags),
                  c.status);
        EXPECT_EQ(in.get(), nullptr) << "the request belongs to transact";
        // A one-way call returns before the stub runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // A two-way call has already been counted here and skips the loop. For the one-way row,
        // the deadline turns a stub that never runs into a failure instead of a hang.
        while (probe.calls == callsBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Failing rows count as well: code 999 reaches the stub, and the refusal is the stub's
        // answer.
        EXPECT_EQ(probe.calls, callsBefore + 1);
        // A failure hands back no parcel at all, even if the stub wrote to its reply first.
        // One-way success differs: it gives a parcel of size 0.
        if (c.replySize < 0) {
            EXPECT_EQ(out.get(), nullptr);
        } else {
            ASSERT_NE(out.get(), nullptr);
            EXPECT_EQ(AParcel_getDataSize(out.get()), c.replySize);
            // The reply arrives rewound, so the caller can read it from the start.
            EXPECT_EQ(AParcel_getDataPosition(out.get()), 0);
        }
    }
}

TEST_F(Transact, RefusesMissingArguments) {
    ndk::ScopedAParcel out;
    ndk::ScopedAParcel in(AParcel_create());
    EXPECT_EQ(AIBinder_transact(nullptr, kEcho, in.getR(), out.getR(), 0), STATUS_UNEXPECTED_NULL);
    // The request is consumed even when the call is refused, which is why the last call below
    // needs a new parcel.
    EXPECT_EQ(in.get(), nullptr);
    EXPECT_EQ(AIBinder_transact(binder.get(), kEcho, nullptr, out.getR(), 0),
              STATUS_UNEXPECTED_NULL);
    in.set(AParcel_create());
    EXPECT_EQ(AIBinder_transact(binder.get(), kEcho, in.getR(), nullptr, 0),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(probe.calls, 0);
}

TEST_F(Transact, EveryCallOnAKilledPeerFailsAsADeadObject) {
    // A second peer shows that a death stays with the peer that was killed.
    const binder_host::PeerId survivor = binder_host::newPeer("survivor");
    EchoProbe survivorProbe;
    ndk::SpAIBinder survivorBinder = newEchoBinder(survivor, &survivorProbe);

    binder_host::killPeer(peer);
    EXPECT_FALSE(binder_host::isPeerAlive(peer));
    EXPECT_FALSE(AIBinder_isAlive(binder.get()));
    EXPECT_EQ(AIBinder_ping(binder.get()), STATUS_DEAD_OBJECT);
    EchoAnswer answer;
    const binder_status_t status = echo(binder, 1, &answer);
    EXPECT_EQ(status, STATUS_DEAD_OBJECT);
    // The call failed before the stub, so no work was done for the caller.
    EXPECT_EQ(probe.calls, 0);

    // What a proxy makes of it.
    ndk::ScopedAStatus proxyStatus = ndk::ScopedAStatus::fromStatus(status);
    EXPECT_FALSE(proxyStatus.isOk());
    EXPECT_EQ(proxyStatus.getExceptionCode(), EX_TRANSACTION_FAILED);
    EXPECT_EQ(std::string(proxyStatus.getMessage()), "dead object");

    EXPECT_TRUE(binder_host::isPeerAlive(survivor));
    EXPECT_EQ(echo(survivorBinder, 1, &answer), STATUS_OK);
}

}  // namespace
}  // namespace host_binder_test
