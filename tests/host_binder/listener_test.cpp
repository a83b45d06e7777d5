// The service manager's socket as other processes meet it, from both ends: listening again
// once its folder is gone, forgetting sessions that ended, and a client that talks only to a
// server in a folder it can trust, run by a uid it takes.
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/log.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>
#include <host/log_capture.h>

#include "EchoBinder.h"
#include "PrivateFolder.h"
#include "Waits.h"

namespace host_binder_test {
namespace {

constexpr const char* kName = "listener.test";

// A session through the socket, one call on it, and the calling side's end killed, as when
// the other process exits. False if the call did not go through.
bool callThroughSocketOnce() {
    ndk::SpAIBinder proxy(binder_host::checkServiceThroughSocket(kName));
    if (proxy.get() == nullptr)
        return false;
    EchoAnswer answer;
    const bool answered = echo(proxy, 1, &answer) == STATUS_OK && answer.value == 2;
    binder_host::killPeer(binder_host::peerOf(proxy.get()));
    return answered;
}

class Listening : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        ASSERT_TRUE(binder_host::serveOtherProcesses());
        ndk::SpAIBinder local = newEchoBinder(binder_host::kSelfPeer, &probe);
        ASSERT_EQ(AServiceManager_addService(local.get(), kName), EX_NONE);
    }
    // The sessions' far ends let go of the stub as they die, on pool threads: the probe it
    // counts into must outlive that.
    void TearDown() override {
        binder_host::resetServiceManager();
        EXPECT_TRUE(ar_test::Eventually([&] { return probe.destroyed.load() == 1; }));
    }

    ar_test::PrivateFolder folder{"listener", "AUDIOREMOTE_BINDER_DIR"};
    EchoProbe probe;
};

TEST_F(Listening, ListensAgainOnceItsFolderIsGoneWhetherMadeAgainOrAnotherIsNamed) {
    ASSERT_TRUE(callThroughSocketOnce());
    // The same path made again, then another folder altogether.
    folder.remove();
    ASSERT_EQ(::mkdir(folder.path().c_str(), 0700), 0);
    ASSERT_TRUE(binder_host::serveOtherProcesses());
    EXPECT_TRUE(callThroughSocketOnce());
    {
        ar_test::PrivateFolder another{"listener", "AUDIOREMOTE_BINDER_DIR"};
        ASSERT_TRUE(binder_host::serveOtherProcesses());
        EXPECT_TRUE(callThroughSocketOnce());
        struct stat info {};
        EXPECT_EQ(::stat((another.path() + "/servicemanager").c_str(), &info), 0);
    }
    // Still served where it is: a second call changes nothing.
    ::setenv("AUDIOREMOTE_BINDER_DIR", folder.path().c_str(), 1);
    ASSERT_TRUE(binder_host::serveOtherProcesses());
    ASSERT_TRUE(binder_host::serveOtherProcesses());
    EXPECT_TRUE(callThroughSocketOnce());
}

TEST_F(Listening, SessionsThatEndedLeaveNothingBehind) {
    const auto idle = [] {
        const binder_host::TransportRecords now = binder_host::transportRecords();
        return now.acceptedSessions == 0 && now.countedProcesses == 0;
    };
    // What the first session makes once stays; both of its ends must be gone.
    ASSERT_TRUE(callThroughSocketOnce());
    ASSERT_TRUE(ar_test::Eventually(idle));
    const binder_host::TransportRecords before = binder_host::transportRecords();
    for (int round = 0; round < 100; ++round)
        ASSERT_TRUE(callThroughSocketOnce()) << round;
    const bool ended = ar_test::Eventually([&] {
        const binder_host::TransportRecords now = binder_host::transportRecords();
        return idle() && now.peers == before.peers && now.sessions == before.sessions;
    });
    const binder_host::TransportRecords now = binder_host::transportRecords();
    EXPECT_TRUE(ended) << "peers " << now.peers << " of " << before.peers << ", sessions "
                       << now.sessions << " of " << before.sessions << ", accepted "
                       << now.acceptedSessions << ", processes " << now.countedProcesses;
}

size_t linesContaining(const host_log::LogCapture& capture, const std::string& text) {
    size_t count = 0;
    for (const host_log::LogLine& line : capture.lines())
        count += line.text.find(text) != std::string::npos ? 1 : 0;
    return count;
}

TEST_F(Listening, AClientRefusesAFolderItCannotTrustWithOneLine) {
    struct Case {
        const char* name;
        bool rootOnly;
        // Makes the folder the client is told to use; returns that path.
        std::string (*prepare)(const std::string& served);
        const char* line;
    };
    const Case cases[] = {
        {"open to others", false,
         [](const std::string& served) {
             ::chmod(served.c_str(), 0755);
             return served;
         },
         "is not a folder of this user alone"},
        {"a link to the folder", false,
         [](const std::string& served) {
             const std::string link = served + "-link";
             ::symlink(served.c_str(), link.c_str());
             return link;
         },
         "is not a folder"},
        {"another user's", true,
         [](const std::string& served) {
             ::chown(served.c_str(), 65534, 65534);
             return served;
         },
         "is not a folder of this user alone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0)
            continue;
        host_log::LogCapture capture;
        const std::string told = c.prepare(folder.path());
        ::setenv("AUDIOREMOTE_BINDER_DIR", told.c_str(), 1);
        // Asked again and again, as a client waiting for a service does.
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(binder_host::checkServiceThroughSocket(kName), nullptr);
        EXPECT_EQ(linesContaining(capture, c.line), 1u);
        ::unlink((folder.path() + "-link").c_str());
        ::chmod(folder.path().c_str(), 0700);
        ::chown(folder.path().c_str(), ::geteuid(), ::getegid());
        ::setenv("AUDIOREMOTE_BINDER_DIR", folder.path().c_str(), 1);
        EXPECT_TRUE(callThroughSocketOnce());
    }
}

// A server of another uid in a folder the client trusts: a child that listens as `uid` at
// `path` and closes whatever connects, until killed.
pid_t serveAs(uid_t uid, const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child != 0) {
        ::close(ready[1]);
        char byte = 0;
        const bool up = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!up && child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return -1;
        }
        return child;
    }
    if (::seteuid(uid) != 0)
        ::_exit(2);
    ::setfsuid(0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::unlink(path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0)
        ::_exit(2);
    if (::write(ready[1], "r", 1) != 1)
        ::_exit(2);
    for (;;) {
        const int accepted = ::accept(fd, nullptr, nullptr);
        if (accepted >= 0)
            ::close(accepted);
    }
}

TEST(ServerUid, AClientTalksOnlyToItsOwnUidOrOneTheSettingLists) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to serve as another uid";
    ar_test::PrivateFolder folder{"listener", "AUDIOREMOTE_BINDER_DIR"};
    const std::string path = folder.path() + "/servicemanager";
    const pid_t server = serveAs(65534, path);
    ASSERT_GT(server, 0);
    const std::string refusal = "refused service manager uid 65534 pid " + std::to_string(server);
    {
        host_log::LogCapture capture;
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(binder_host::checkServiceThroughSocket(kName), nullptr);
        EXPECT_EQ(linesContaining(capture, refusal), 1u);
    }
    {
        ::setenv("AUDIOREMOTE_ALLOWED_UIDS", "7,65534", 1);
        host_log::LogCapture capture;
        // Taken now; this server closes at once, so nothing is found, and nothing refused.
        EXPECT_EQ(binder_host::checkServiceThroughSocket(kName), nullptr);
        EXPECT_EQ(linesContaining(capture, "refused"), 0u);
        ::unsetenv("AUDIOREMOTE_ALLOWED_UIDS");
    }
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
}

}  // namespace
}  // namespace host_binder_test
