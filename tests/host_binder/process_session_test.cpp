// A session with another process, made here by reaching this process's own service manager
// through its socket: what crosses it are real proxies with counted references.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "EchoBinder.h"
#include "GateBinder.h"
#include "PrivateFolder.h"
#include "Waits.h"

namespace host_binder_test {
namespace {

constexpr const char* kName = "process.session.test";

// The service manager listens for the life of the process, so the folder is made once and
// removed at exit.
const std::string& socketFolder() {
    static const ar_test::PrivateFolder folder("binder");
    return folder.path();
}

class ProcessSession : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = socketFolder();
        ASSERT_FALSE(folder.empty());
        ::setenv("AUDIOREMOTE_BINDER_DIR", folder.c_str(), 1);
        ASSERT_TRUE(binder_host::serveOtherProcesses());
    }
    void TearDown() override { binder_host::resetServiceManager(); }

    std::string folder;
};

TEST_F(ProcessSession, TheFolderIsThisUsersAlone) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(binder_host::socketDirectory(), folder);
}

TEST(SocketDirectory, ComesFromTheSettingElseTheRuntimeFolderElseTmp) {
    const std::string uid = std::to_string(::geteuid());
    ::setenv("AUDIOREMOTE_BINDER_DIR", "/x/binder", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ(binder_host::socketDirectory(), "/x/binder");
    ::unsetenv("AUDIOREMOTE_BINDER_DIR");
    EXPECT_EQ(binder_host::socketDirectory(), "/run/user/7/audioremote");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(binder_host::socketDirectory(), "/tmp/audioremote-" + uid);
}

TEST_F(ProcessSession, DroppingTheLastProxyReleasesTheStub) {
    EchoProbe probe;
    {
        ndk::SpAIBinder local = newEchoBinder(binder_host::kSelfPeer, &probe);
        ASSERT_EQ(AServiceManager_addService(local.get(), kName), EX_NONE);
    }
    ndk::SpAIBinder proxy(binder_host::checkServiceThroughSocket(kName));
    ASSERT_NE(proxy.get(), nullptr);
    EXPECT_TRUE(AIBinder_isRemote(proxy.get()));
    EchoAnswer answer;
    ASSERT_EQ(echo(proxy, 1, &answer), STATUS_OK);
    EXPECT_EQ(answer.value, 2);

    // The proxy's reference is what keeps the stub now.
    binder_host::resetServiceManager();
    EXPECT_EQ(probe.destroyed.load(), 0);
    proxy = nullptr;
    EXPECT_TRUE(ar_test::Eventually([&] { return probe.destroyed.load() == 1; }));
}

TEST_F(ProcessSession, BindersTravelByReferenceBothWaysAndNestedCallsReturnToTheWaiter) {
    GateProbe serverProbe;
    {
        ndk::SpAIBinder server = newGateBinder(binder_host::kSelfPeer, &serverProbe);
        ASSERT_EQ(AServiceManager_addService(server.get(), kName), EX_NONE);
    }
    ndk::SpAIBinder proxy(binder_host::checkServiceThroughSocket(kName));
    ASSERT_NE(proxy.get(), nullptr);
    GateProbe mineProbe;
    ndk::SpAIBinder mine = newGateBinder(binder_host::kSelfPeer, &mineProbe);

    ASSERT_EQ(bounce(proxy, mine, 2), STATUS_OK);
    const std::vector<Served> there = serverProbe.served();
    const std::vector<Served> here = mineProbe.served();
    ASSERT_EQ(there.size(), 2u);
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here[0].thread, std::this_thread::get_id());
    EXPECT_EQ(there[1].thread, there[0].thread);
    EXPECT_EQ(there[0].pid, ::getpid());
    EXPECT_EQ(there[0].uid, ::getuid());
}

// The other process is gone but its sockets have not said so yet: a link may still be set, and
// then its notice follows; or the death is known already and the link is refused.
TEST_F(ProcessSession, ALinkMadeAsTheOtherProcessDiesIsRefusedOrNotifiedOnce) {
    GateProbe serverProbe;
    {
        ndk::SpAIBinder server = newGateBinder(binder_host::kSelfPeer, &serverProbe);
        ASSERT_EQ(AServiceManager_addService(server.get(), kName), EX_NONE);
    }
    std::atomic<int> notices{0};
    auto recipient = ndk::ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient_new(
        [](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); }));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ndk::SpAIBinder proxy(binder_host::checkServiceThroughSocket(kName));
        ASSERT_NE(proxy.get(), nullptr);
        GateProbe mineProbe;
        ndk::SpAIBinder mine = newGateBinder(binder_host::kSelfPeer, &mineProbe);
        ASSERT_EQ(bounce(proxy, mine, 0), STATUS_OK);
        // The listening side's proxy of `mine`, and the calling side's end of the session.
        ndk::SpAIBinder theirs = serverProbe.brought();
        ASSERT_TRUE(AIBinder_isRemote(theirs.get()));
        binder_host::killPeer(binder_host::peerOf(proxy.get()));

        notices = 0;
        const binder_status_t linked =
            AIBinder_linkToDeath(theirs.get(), recipient.get(), &notices);
        ASSERT_TRUE(binder_host::drainDeathNotifications());
        if (linked == STATUS_OK) {
            EXPECT_TRUE(ar_test::Eventually([&] { return notices.load() == 1; }));
        } else {
            EXPECT_EQ(linked, STATUS_DEAD_OBJECT);
        }
        EXPECT_TRUE(ar_test::Eventually([&] { return !AIBinder_isAlive(theirs.get()); }));
        EXPECT_LE(notices.load(), 1);
    }
}

TEST_F(ProcessSession, AnUnknownNameIsNotFound) {
    EXPECT_EQ(binder_host::checkServiceThroughSocket("no.such.service"), nullptr);
}

}  // namespace
}  // namespace host_binder_test
