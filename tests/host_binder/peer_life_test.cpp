// What a peer holds goes with it: records, sessions and descriptors; and a call that cannot
// get a socket fails at once instead of waiting for one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "EchoBinder.h"
#include "Waits.h"

namespace host_binder_test {
namespace {

constexpr auto kBound = std::chrono::seconds(5);

size_t openDescriptors() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
    }
    return count > 0 ? count - 1 : 0;  // the one opendir holds
}

bool sameRecords(const binder_host::TransportRecords& a, const binder_host::TransportRecords& b) {
    return a.peers == b.peers && a.sessions == b.sessions &&
           a.acceptedSessions == b.acceptedSessions && a.countedProcesses == b.countedProcesses;
}

// Two simulated processes, one calling the other, then both killed.
void callAndKill() {
    const binder_host::PeerId client = binder_host::newPeer("client");
    const binder_host::PeerId server = binder_host::newPeer("server");
    EchoProbe probe;
    {
        ndk::SpAIBinder binder = newEchoBinder(server, &probe);
        binder_host::PeerScope scope(client);
        EchoAnswer answer;
        ASSERT_EQ(echo(binder, 1, &answer), STATUS_OK);
    }
    binder_host::killPeer(client);
    binder_host::killPeer(server);
}

TEST(PeerLife, KilledPeersLeaveNoRecordSessionOrDescriptorBehind) {
    callAndKill();  // what the process makes once, on first use
    ASSERT_TRUE(binder_host::drainDeathNotifications());
    const binder_host::TransportRecords before = binder_host::transportRecords();
    const size_t descriptors = openDescriptors();
    for (int round = 0; round < 300; ++round)
        callAndKill();
    EXPECT_TRUE(
        ar_test::Eventually([&] { return sameRecords(binder_host::transportRecords(), before); }));
    // Each pool's threads end on their own and close its descriptors as the last one goes.
    EXPECT_TRUE(ar_test::Eventually([&] { return openDescriptors() <= descriptors; }))
        << openDescriptors() << " open, " << descriptors << " before";
}

// Holds every descriptor but `spare` until destroyed.
class DescriptorsTaken {
  public:
    explicit DescriptorsTaken(size_t spare) {
        ::getrlimit(RLIMIT_NOFILE, &mLimit);
        rlimit lowered = mLimit;
        lowered.rlim_cur = openDescriptors() + 64;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            mTaken.push_back(fd);
        }
        for (size_t i = 0; i < spare && !mTaken.empty(); ++i) {
            ::close(mTaken.back());
            mTaken.pop_back();
        }
    }
    ~DescriptorsTaken() {
        for (int fd : mTaken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &mLimit);
    }

  private:
    rlimit mLimit{};
    std::vector<int> mTaken;
};

TEST(PeerLife, ACallThatCannotGetASocketFailsAtOnceAndTheNextOneWorksAgain) {
#if defined(AR_UNDEFINED_BEHAVIOUR_CHECKS)
    // The undefined-behaviour check of a virtual call opens a pipe to read the vtable: out of
    // descriptors, it reports every one.
    GTEST_SKIP() << "the undefined-behaviour checks cannot run out of descriptors";
#endif
    // No room for the socket pair, or room for it but not for the serving pool's descriptors.
    for (const size_t spare : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(spare);
        const binder_host::PeerId client = binder_host::newPeer("client");
        const binder_host::PeerId server = binder_host::newPeer("server");
        EchoProbe probe;
        ndk::SpAIBinder binder = newEchoBinder(server, &probe);
        {
            DescriptorsTaken taken(spare);
            auto call = std::async(std::launch::async, [&] {
                binder_host::PeerScope scope(client);
                EchoAnswer answer;
                return echo(binder, 1, &answer);
            });
            ASSERT_EQ(call.wait_for(kBound), std::future_status::ready);
            const binder_status_t status = call.get();
            EXPECT_NE(status, STATUS_OK);
            EXPECT_NE(status, STATUS_DEAD_OBJECT) << "neither peer died";
        }
        binder_host::PeerScope scope(client);
        EchoAnswer answer;
        EXPECT_EQ(echo(binder, 1, &answer), STATUS_OK);
        EXPECT_EQ(probe.calls.load(), 1);
    }
}

TEST(PeerLife, AThreadJoiningThePoolWithoutDescriptorsWaitsForThemInsteadOfReturning) {
#if defined(AR_UNDEFINED_BEHAVIOUR_CHECKS)
    GTEST_SKIP() << "the undefined-behaviour checks cannot run out of descriptors";
#endif
    const binder_host::PeerId peer = binder_host::newPeer("joining");
    std::future<void> joined;
    {
        DescriptorsTaken taken(0);
        joined = std::async(std::launch::async, [peer] {
            binder_host::PeerScope scope(peer);
            ABinderProcess_joinThreadPool();
        });
        // Returning would end a program that serves from its main thread.
        EXPECT_EQ(joined.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    }
    binder_host::killPeer(peer);
    EXPECT_EQ(joined.wait_for(kBound), std::future_status::ready);
}

}  // namespace
}  // namespace host_binder_test
