// The connections a client makes to the service manager's socket: each is checked as the first
// one is, and none waits for ever for a server that does not accept.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "PrivateFolder.h"

namespace host_binder_test {
namespace {

int listenAt(const std::string& path, int backlog) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Sockets connected to `path` until its backlog takes no more.
std::vector<int> fillBacklog(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        held.push_back(fd);
    }
    return held;
}

TEST(ClientConnections, AConnectToAServerThatNeverAcceptsGivesUp) {
    const ar_test::PrivateFolder folder("client");
    ASSERT_FALSE(folder.path().empty());
    ::setenv("AUDIOREMOTE_BINDER_DIR", folder.path().c_str(), 1);
    const int server = listenAt(folder.path() + "/servicemanager", 0);
    ASSERT_GE(server, 0);
    std::vector<int> held = fillBacklog(folder.path() + "/servicemanager");
    ASSERT_FALSE(held.empty());

    auto lookup = std::async(std::launch::async, [] {
        return binder_host::checkServiceThroughSocket("client.connections.test");
    });
    const bool ended = lookup.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Closed, the server lets a connect that still waits fail, so the test ends either way.
    ::close(server);
    for (int fd : held)
        ::close(fd);
    EXPECT_TRUE(ended) << "the connect waited for a server that never accepts";
    EXPECT_EQ(lookup.get(), nullptr);
}

// Reads whole 32-byte hellos from every connection until `stop` is readable, then writes how
// many came to `report`.
[[noreturn]] void countHellos(int listening, int stop, int report) {
    std::vector<pollfd> watched{{stop, POLLIN, 0}, {listening, POLLIN, 0}};
    std::vector<size_t> got{0, 0};
    uint32_t hellos = 0;
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents != 0)
            break;
        if (watched[1].revents != 0) {
            const int accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                watched.push_back({accepted, POLLIN, 0});
                got.push_back(0);
            }
        }
        for (size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0)
                continue;
            uint8_t bytes[64];
            const ssize_t n = ::read(watched[i].fd, bytes, sizeof bytes);
            if (n <= 0) {
                ::close(watched[i].fd);
                watched[i].fd = -1;
                continue;
            }
            const size_t before = got[i];
            got[i] += static_cast<size_t>(n);
            if (before < 32 && got[i] >= 32)
                ++hellos;
        }
    }
    if (::write(report, &hellos, sizeof hellos) != sizeof hellos)
        ::_exit(3);
    ::_exit(0);
}

// The server the client trusts: answers the first hello with a session, but swaps another
// process's folder in for its own before it does, then fails the first call by closing.
[[noreturn]] void serveThenSwap(int listening, const std::string& folder,
                                const std::string& impostor) {
    const int first = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    uint8_t hello[32];
    size_t got = 0;
    while (first >= 0 && got < sizeof hello) {
        const ssize_t n = ::read(first, hello + got, sizeof hello - got);
        if (n <= 0)
            ::_exit(2);
        got += static_cast<size_t>(n);
    }
    if (::rename(folder.c_str(), (folder + ".old").c_str()) != 0 ||
        ::rename(impostor.c_str(), folder.c_str()) != 0)
        ::_exit(2);
    const uint32_t accepted[8] = {4, 24, 1, 4, 8, 0, 0, 0};
    if (::write(first, accepted, sizeof accepted) != sizeof accepted)
        ::_exit(2);
    // The client's first call: closing fails it, and the lookup ends.
    uint8_t bytes[256];
    if (::read(first, bytes, sizeof bytes) <= 0)
        ::_exit(2);
    ::_exit(0);
}

TEST(ClientConnections, EveryConnectionOfASessionReachesTheProcessTheFirstDid) {
    const ar_test::PrivateFolder folder("client");
    const ar_test::PrivateFolder impostorFolder("client");
    ASSERT_FALSE(folder.path().empty());
    ASSERT_FALSE(impostorFolder.path().empty());
    int stop[2];
    int report[2];
    int ready[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // Each child listens itself: the credentials a client reads are those of who listened.
    const auto listenAndSay = [&](const std::string& path) {
        const int fd = listenAt(path, 16);
        if (fd < 0 || ::write(ready[1], "r", 1) != 1)
            ::_exit(2);
        return fd;
    };
    const pid_t impostorPid = ::fork();
    if (impostorPid == 0)
        countHellos(listenAndSay(impostorFolder.path() + "/servicemanager"), stop[0], report[1]);
    const pid_t trustedPid = ::fork();
    if (trustedPid == 0)
        serveThenSwap(listenAndSay(folder.path() + "/servicemanager"), folder.path(),
                      impostorFolder.path());
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    ::setenv("AUDIOREMOTE_BINDER_DIR", folder.path().c_str(), 1);
    EXPECT_EQ(binder_host::checkServiceThroughSocket("client.connections.test"), nullptr);
    int status = 0;
    ASSERT_EQ(::waitpid(trustedPid, &status, 0), trustedPid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the folder was not swapped";

    ASSERT_EQ(::write(stop[1], "s", 1), 1);
    uint32_t hellos = 0;
    EXPECT_EQ(::read(report[0], &hellos, sizeof hellos), static_cast<ssize_t>(sizeof hellos));
    ASSERT_EQ(::waitpid(impostorPid, &status, 0), impostorPid);
    EXPECT_EQ(hellos, 0u) << "connections of the session went to another process";
    for (int fd : {stop[0], stop[1], report[0], report[1], ready[0], ready[1]})
        ::close(fd);
    // The swapped folders, each under the other's name.
    const std::string old = folder.path() + ".old";
    ::unlink((old + "/servicemanager").c_str());
    ::rmdir(old.c_str());
}

}  // namespace
}  // namespace host_binder_test
