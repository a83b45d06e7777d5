// audioremote-host among many hostile processes of the same uid: what they hold in all, the
// memory and CPU they can make it spend, the lines they can make it write, and a real client
// that must still be served.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PrivateFolder.h"
#include "RawPeer.h"

namespace process_test {
namespace {

using Clock = std::chrono::steady_clock;

// The largest body a frame may have, and a one-way call on the host's root whose whole body
// is its tail: nothing in it is a parcel's data.
constexpr uint32_t kMaxFrameBody = (1024 * 1024 - 8 * 1024) + 1024 * (12 + 256) + 64;
constexpr uint32_t kOneWay = 1;

std::vector<uint8_t> moreCallsHello(uint32_t session) {
    return frameBytes(4, 24, {session, 2, 0, 0, 0, 0});
}

// A session opened on `peer`; its id, or 0.
uint32_t openSession(RawPeer& peer) {
    std::vector<uint8_t> accepted;
    if (!peer.send(helloBytes()) || !peer.receive(32, &accepted))
        return 0;
    uint32_t session = 0;
    std::memcpy(&session, accepted.data() + 8, sizeof session);
    return session;
}

// Kilobytes the process holds in memory now.
size_t residentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6));
    }
    return 0;
}

// CPU time the process has spent so far.
std::chrono::milliseconds cpuOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12)
            ticks += std::stoull(field);
    }
    return std::chrono::milliseconds(ticks * 1000 /
                                     static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)));
}

// Runs `body` in a child process that ends when it returns.
template <typename Body>
pid_t forkDoing(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    return child;
}

// The child's exit status, or -1 (the child killed) when it did not end within `bound`.
int waitFor(pid_t child, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return status;
        if (done < 0 || Clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Reads one byte from each of `count` children that say they are ready; false after the bound.
bool allReady(int fd, int count, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + bound;
    for (int n = 0; n < count; ++n) {
        pollfd p{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        char byte = 0;
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1 ||
            ::read(fd, &byte, 1) != 1)
            return false;
    }
    return true;
}

// Children that hold what they got until told to stop (SIGKILL from the fixture).
class Neighbours {
  public:
    ~Neighbours() {
        for (pid_t child : mChildren) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    template <typename Body>
    void start(Body body) {
        mChildren.push_back(forkDoing([body] {
            body();
            for (;;)
                ::pause();
        }));
    }

  private:
    std::vector<pid_t> mChildren;
};

class HostileNeighbours : public ::testing::Test {
  protected:
    std::string hostLog() const { return folder.path() + "/host.log"; }
    std::string socket() const { return folder.path() + "/servicemanager"; }
    std::vector<std::string> environment() const {
        return {"AUDIOREMOTE_BINDER_DIR=" + folder.path(), "ANDROID_LOG_TAGS=*:i"};
    }

    void startHost() {
        host = std::make_unique<ChildProcess>(
            std::vector<std::string>{AR_HOST_PROGRAM, "--seconds", "0.1"}, environment(),
            hostLog());
        ASSERT_TRUE(host->waitForLine("serving ")) << "the host did not come up";
    }

    // A real client runs to its end: true when it registered within `bound` and exited 0.
    bool clientServed(std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        ChildProcess client({AR_CLIENT_PROGRAM, "--seconds", "0.3"}, environment(),
                            folder.path() + "/client-" + std::to_string(++clients) + ".log");
        const auto deadline = Clock::now() + bound;
        std::string line;
        bool registered = false;
        while (!registered && Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (!client.readLine(&line, left))
                break;
            registered = line == "registered";
        }
        const int status = client.wait();
        return registered && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    ar_test::PrivateFolder folder;
    std::unique_ptr<ChildProcess> host;
    int clients = 0;
};

TEST_F(HostileNeighbours, AClientRegistersWhateverOtherProcessesHoldInAll) {
    startHost();
    // Under a descriptor limit where a dozen processes at their own limits would take them all.
    rlimit lowered{1024, 1024};
    rlimit before{};
    ASSERT_EQ(::prlimit(host->pid(), RLIMIT_NOFILE, &lowered, &before), 0);
    constexpr int kNeighbours = 12;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string path = socket();
    Neighbours neighbours;
    for (int n = 0; n < kNeighbours; ++n) {
        neighbours.start([&] {
            // As many sessions as it may open, then as many connections as it may add.
            std::vector<std::unique_ptr<RawPeer>> peers;
            uint32_t session = 0;
            for (int i = 0; i < 16; ++i) {
                peers.push_back(std::make_unique<RawPeer>(path));
                const uint32_t opened = openSession(*peers.back());
                session = session != 0 ? session : opened;
            }
            for (int i = 0; session != 0 && i < 160; ++i) {
                peers.push_back(std::make_unique<RawPeer>(path));
                peers.back()->send(moreCallsHello(session));
            }
            if (::write(ready[1], "r", 1) != 1)
                ::_exit(2);
            for (;;)
                ::pause();
        });
    }
    ASSERT_TRUE(allReady(ready[0], kNeighbours)) << lastLines(hostLog());
    EXPECT_TRUE(clientServed()) << lastLines(hostLog());
    EXPECT_TRUE(clientServed()) << "a second client, while they still hold on";
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(HostileNeighbours, ConnectionsOpenedForCallsThatCarryNoneAreClosed) {
    startHost();
    RawPeer first(socket());
    const uint32_t session = openSession(first);
    ASSERT_NE(session, 0u);
    RawPeer more(socket());
    ASSERT_TRUE(more.send(moreCallsHello(session)));
    // Each waits up to ten seconds at a time; the host's limit is ten seconds after the hello.
    EXPECT_TRUE(more.closedByOtherSide() || more.closedByOtherSide());
    EXPECT_TRUE(first.closedByOtherSide() || first.closedByOtherSide());
    EXPECT_TRUE(waitForCountSaid(hostLog(), "no call after its hello", 1));
    EXPECT_TRUE(clientServed());
}

TEST_F(HostileNeighbours, MemoryFollowsTheBytesOfFramesThatHaveNotArrived) {
    startHost();
    const size_t before = residentKib(host->pid());
    // Each neighbour begins the largest frame on every connection it may hold, then trickles.
    Neighbours neighbours;
    constexpr int kNeighbours = 2;
    constexpr int kConnections = 100;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string path = socket();
    for (int n = 0; n < kNeighbours; ++n) {
        neighbours.start([&] {
            std::vector<std::unique_ptr<RawPeer>> peers;
            peers.push_back(std::make_unique<RawPeer>(path));
            const uint32_t session = openSession(*peers.back());
            for (int i = 0; session != 0 && i < kConnections; ++i) {
                peers.push_back(std::make_unique<RawPeer>(path));
                peers.back()->send(moreCallsHello(session));
                peers.back()->send(frameBytes(1, kMaxFrameBody, {0, 99, kOneWay, 0, 0, 0}));
                peers.back()->send(std::vector<uint8_t>(100, 0));
            }
            if (::write(ready[1], "r", 1) != 1)
                ::_exit(2);
            for (;;)
                ::pause();
        });
    }
    ASSERT_TRUE(allReady(ready[0], kNeighbours)) << lastLines(hostLog());
    // Read by the host: each frame is then as far as it will get.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t during = residentKib(host->pid());
    // Whole frames would be 260 MiB; what came is 20 KB.
    EXPECT_LT(during, before + 64 * 1024)
        << "the host grew from " << before << " KiB to " << during << " KiB";
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(HostileNeighbours, WhatUnfinishedFramesHoldInAllIsBoundedWithOneLine) {
    startHost();
    // One neighbour sends most of the largest frame on each of 100 connections: 100 MiB in all.
    const std::string path = socket();
    const pid_t neighbour = forkDoing([&] {
        std::vector<std::unique_ptr<RawPeer>> peers;
        peers.push_back(std::make_unique<RawPeer>(path));
        const uint32_t session = openSession(*peers.back());
        const std::vector<uint8_t> most(1024 * 1024, 0);
        for (int i = 0; session != 0 && i < 100; ++i) {
            peers.push_back(std::make_unique<RawPeer>(path));
            if (!peers.back()->send(moreCallsHello(session)) ||
                !peers.back()->send(frameBytes(1, kMaxFrameBody, {0, 99, kOneWay, 0, 0, 0})) ||
                !peers.back()->send(most))
                break;
        }
    });
    EXPECT_NE(waitFor(neighbour), -1);
    ASSERT_TRUE(waitForLogLine(hostLog(), "unfinished frames hold")) << lastLines(hostLog());
    EXPECT_EQ(countContaining(readLines(hostLog()), "unfinished frames hold"), 1u);
    EXPECT_TRUE(clientServed());
}

// Sends `frames` one-way calls of the largest size on one connection, in pieces of `piece`
// bytes with `pause` after each (none: all at once); the host's CPU time it took.
std::chrono::milliseconds hostCpuFor(pid_t host, const std::string& path, int frames, size_t piece,
                                     std::chrono::microseconds pause) {
    const std::chrono::milliseconds before = cpuOf(host);
    const pid_t sender = forkDoing([&] {
        // Pauses as short as asked, not rounded up to the default slack of 50 us.
        ::prctl(PR_SET_TIMERSLACK, 1UL);
        RawPeer peer(path);
        const uint32_t session = openSession(peer);
        if (session == 0)
            ::_exit(2);
        constexpr uint32_t kDataSize = 1024 * 1024 - 8 * 1024;
        std::vector<uint8_t> frame =
            frameBytes(1, 24 + kDataSize, {0, 99, kOneWay, 0, kDataSize, 0});
        frame.resize(frame.size() + kDataSize, 7);
        for (int f = 0; f < frames; ++f) {
            for (size_t at = 0; at < frame.size(); at += piece) {
                const size_t size = std::min(piece, frame.size() - at);
                std::vector<uint8_t> bytes(frame.begin() + static_cast<long>(at),
                                           frame.begin() + static_cast<long>(at + size));
                if (!peer.send(bytes))
                    ::_exit(3);
                if (pause.count() > 0) {
                    const timespec wait{0, static_cast<long>(pause.count() * 1000)};
                    ::nanosleep(&wait, nullptr);
                }
            }
        }
        // Everything read once the host answers a call that waits for its reply.
        peer.send(frameBytes(1, 24, {0, 99, 0, 0, 0, 0}));
        std::vector<uint8_t> reply;
        ::_exit(peer.receive(32, &reply) ? 0 : 4);
    });
    const int status = waitFor(sender, std::chrono::seconds(120));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return cpuOf(host) - before;
}

TEST_F(HostileNeighbours, TheHostSpendsAboutTheSameCpuPerByteHoweverTheBytesArePaced) {
#if defined(AR_SANITIZED_BUILD)
    // The sanitizers' checks cost per wake and per system call, not per byte, so a sanitized
    // host's ratio is theirs, not the host's. The plain builds hold it.
    GTEST_SKIP() << "the CPU per byte is the sanitizers' in this build";
#endif
    startHost();
    constexpr int kFrames = 96;  // about 96 MiB each way
    // The same pieces of 4 KiB: back to back, then each a little after the reader would have
    // stopped looking for it.
    const auto backToBack =
        hostCpuFor(host->pid(), socket(), kFrames, 4096, std::chrono::microseconds(0));
    const auto paced =
        hostCpuFor(host->pid(), socket(), kFrames, 4096, std::chrono::microseconds(60));
    RecordProperty("back_to_back_ms", static_cast<int>(backToBack.count()));
    RecordProperty("paced_ms", static_cast<int>(paced.count()));
    // The clock counts in ticks: a few of them are not a difference.
    EXPECT_LE(paced.count(), 3 * backToBack.count() + 50)
        << "back to back " << backToBack.count() << " ms, paced " << paced.count() << " ms";
}

TEST_F(HostileNeighbours, PeersThatNeverReadTheirRepliesDelayNoOtherClient) {
    startHost();
    // Four processes, each with more connections than the host has pool threads, each sending
    // calls the host answers (an unknown code on the root) and reading none of the answers.
    std::vector<uint8_t> calls;
    const std::vector<uint8_t> call = frameBytes(1, 24, {0, 99, 0, 0, 0, 0});
    for (int i = 0; i < 2048; ++i)
        calls.insert(calls.end(), call.begin(), call.end());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string path = socket();
    Neighbours neighbours;
    for (int n = 0; n < 4; ++n) {
        neighbours.start([&] {
            std::vector<std::unique_ptr<RawPeer>> peers;
            peers.push_back(std::make_unique<RawPeer>(path));
            const uint32_t session = openSession(*peers.back());
            for (int i = 0; session != 0 && i < 20; ++i) {
                peers.push_back(std::make_unique<RawPeer>(path));
                peers.back()->send(moreCallsHello(session));
            }
            // What the host does not take now stays unsent: the calls go from a thread each.
            std::vector<std::thread> senders;
            for (size_t i = 1; i < peers.size(); ++i)
                senders.emplace_back([&, i] { peers[i]->send(calls); });
            // By now the host has answered more than the sockets hold.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (::write(ready[1], "r", 1) != 1)
                ::_exit(2);
            for (std::thread& sender : senders)
                sender.join();
            // The connections stay open, their answers unread.
            for (;;)
                ::pause();
        });
    }
    ASSERT_TRUE(allReady(ready[0], 4)) << lastLines(hostLog());
    const auto start = Clock::now();
    EXPECT_TRUE(clientServed());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // A run of 0.3 s of audio; the neighbours' stalls last 5 s each.
    EXPECT_LT(took.count(), 4000) << lastLines(hostLog());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(HostileNeighbours, RepeatedLinesAboutOneUidAreSaidOnceThenCounted) {
    startHost();
    // Processes that connect and leave without a word, and ones that send a bad frame.
    constexpr int kProcesses = 20;
    constexpr int kConnections = 50;
    const std::string path = socket();
    std::vector<pid_t> children;
    for (int n = 0; n < kProcesses; ++n) {
        children.push_back(forkDoing([&, n] {
            for (int i = 0; i < kConnections; ++i) {
                RawPeer peer(path);
                if (n % 2 == 1) {
                    peer.send(frameBytes(99, 24, {0, 0, 0, 0, 0, 0}));
                    peer.closedByOtherSide();
                }
            }
        }));
    }
    for (pid_t child : children)
        EXPECT_NE(waitFor(child), -1);
    constexpr size_t kEach = kProcesses / 2 * kConnections;
    EXPECT_TRUE(waitForCountSaid(hostLog(), "closed before its hello", kEach));
    EXPECT_TRUE(waitForCountSaid(hostLog(), "unknown frame type", kEach));
    const std::vector<std::string> lines = readLines(hostLog());
    EXPECT_EQ(countSaid(lines, "closed before its hello"), kEach);
    EXPECT_EQ(countSaid(lines, "unknown frame type"), kEach);
    // One line each, then a count for each window they came in.
    EXPECT_LE(countContaining(lines, "closed before its hello"), 4u);
    EXPECT_LE(countContaining(lines, "unknown frame type"), 4u);
    EXPECT_TRUE(clientServed());
}

}  // namespace
}  // namespace process_test
