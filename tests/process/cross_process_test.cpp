// audioremote-host and audioremote-client as processes of their own: the whole road, real
// process death, nested calls across the processes, and hostile peers.
#include <dirent.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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

class CrossProcess : public ::testing::Test {
  protected:
    std::string hostLog() const { return folder.path() + "/host.log"; }
    std::string socket() const { return folder.path() + "/servicemanager"; }
    std::vector<std::string> environment() const {
        return {"AUDIOREMOTE_BINDER_DIR=" + folder.path(), "ANDROID_LOG_TAGS=*:i"};
    }

    // A host whose device plays ten buffers per session.
    std::unique_ptr<ChildProcess> startHost(std::vector<std::string> extraEnvironment = {}) {
        std::vector<std::string> env = environment();
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        auto host = std::make_unique<ChildProcess>(
            std::vector<std::string>{AR_HOST_PROGRAM, "--seconds", "0.1"}, env, hostLog());
        EXPECT_TRUE(host->waitForLine("serving ")) << "the host did not come up";
        return host;
    }

    // The test client is the same program with misbehaviours on request.
    std::unique_ptr<ChildProcess> startClient(const std::string& name,
                                              std::vector<std::string> arguments,
                                              const char* program = AR_CLIENT_PROGRAM) {
        arguments.insert(arguments.begin(), program);
        return std::make_unique<ChildProcess>(arguments, environment(),
                                              folder.path() + "/" + name + ".log");
    }

    // Runs a client to its end: true when it exits 0 after a full session.
    bool streamOnce(const std::string& name, std::vector<std::string> arguments = {},
                    const char* program = AR_CLIENT_PROGRAM) {
        const size_t before = countContaining(readLines(hostLog()), kLoopback);
        arguments.insert(arguments.end(), {"--seconds", "0.3"});
        auto client = startClient(name, arguments, program);
        const bool counted = client->waitForLine("writes ");
        const int status = client->wait();
        return counted && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               countContaining(readLines(hostLog()), kLoopback) == before + 1;
    }

    static constexpr const char* kLoopback = "loopback: 10 of 10 buffers came back unchanged";
    ar_test::PrivateFolder folder;
};

// The thread id field of a logcat line: "date time pid tid priority tag: text".
std::string threadOf(const std::string& line) {
    std::istringstream fields(line);
    std::string date, time, pid, tid;
    fields >> date >> time >> pid >> tid;
    return tid;
}

TEST_F(CrossProcess, AClientStreamsDiesBySigkillAndTheNextOneStreamsAgain) {
    auto host = startHost();

    auto first =
        startClient("first", {"--seconds", "60", "--hang-at-write", "3"}, AR_TEST_CLIENT_PROGRAM);
    ASSERT_TRUE(first->waitForLine("hanging"));
    first->signal(SIGKILL);
    const int status = first->wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    ASSERT_TRUE(waitForLogLine(hostLog(), "close: device released"));
    std::vector<std::string> lines = readLines(hostLog());
    EXPECT_EQ(countContaining(lines, "BinderDied enter"), 1u);
    EXPECT_EQ(countContaining(lines, "deinit: device stopped"), 1u);
    EXPECT_EQ(countContaining(lines, "close: device released"), 1u);
    const size_t died = findLine(lines, "BinderDied enter");
    const size_t deinit = findLine(lines, "deinit: device stopped");
    const size_t closed = findLine(lines, "close: device released");
    EXPECT_LT(died, deinit);
    EXPECT_LT(deinit, closed);
    EXPECT_EQ(countContaining(lines, kLoopback), 0u) << "the first session ran to its end";
    // The write the client hung in failed the moment its process died, as did any the device
    // made before the death notice dropped the callback.
    EXPECT_GE(countContaining(lines, "WriteStreamBufferCB: run failed: -129 msg: dead object"), 1u);

    ASSERT_TRUE(streamOnce("second", {"--wav", folder.path() + "/second.wav"}));
    lines = readLines(hostLog());
    // Between the teardown and the next registration an upcall finds nobody to call.
    const size_t next = findLine(lines, "register callback start", closed);
    for (size_t i = closed; i < next; ++i) {
        if (lines[i].find("CB: ") != std::string::npos) {
            EXPECT_NE(lines[i].find("get connect service failed"), std::string::npos) << lines[i];
        }
    }
    EXPECT_EQ(countContaining(lines, "open: audio_remote_hw_if"), 2u);
    struct stat wav {};
    ASSERT_EQ(::stat((folder.path() + "/second.wav").c_str(), &wav), 0);
    EXPECT_EQ(wav.st_size, 44 + 10 * 1920);

    // The second client's end is torn down too before the host is stopped.
    const auto closes = [&] {
        return countContaining(readLines(hostLog()), "close: device released") == 2;
    };
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !closes() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(closes());
    host->signal(SIGTERM);
    const int hostStatus = host->wait();
    EXPECT_TRUE(WIFEXITED(hostStatus) && WEXITSTATUS(hostStatus) == 0) << lastLines(hostLog());
}

TEST_F(CrossProcess, TheHostLeavesTheDeviceOpenWhenItStops) {
    // The device stays open at exit, and with it the thread of its last session: under
    // ThreadSanitizer that is the expected end, not a leak.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    auto host = startHost(
        {std::string("TSAN_OPTIONS=") + (tsan != nullptr ? tsan : "") + ":report_thread_leaks=0"});
    auto client = startClient("client", {"--seconds", "60"});
    ASSERT_TRUE(client->waitForLine("registered"));
    ASSERT_TRUE(waitForLogLine(hostLog(), kLoopback));

    host->signal(SIGTERM);
    const int status = host->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> lines = readLines(hostLog());
    EXPECT_EQ(countContaining(lines, "deinit: device stopped"), 0u);
    EXPECT_EQ(countContaining(lines, "close: device released"), 0u);
}

TEST_F(CrossProcess, AResultPostedFromInsideTheAnswerRunsOnTheThreadThatWaits) {
    auto host = startHost();
    ASSERT_TRUE(streamOnce("client", {"--post-inside-answers"}, AR_TEST_CLIENT_PROGRAM));
    const std::vector<std::string> lines = readLines(hostLog());
    const size_t requested = findLine(lines, "control session 1 requested");
    const size_t notified = findLine(lines, "received notify open control session result");
    ASSERT_LT(requested, lines.size());
    ASSERT_LT(notified, lines.size());
    // The device thread waits in its upcall; the client's post comes back to it.
    EXPECT_EQ(threadOf(lines[notified]), threadOf(lines[requested]));
}

TEST_F(CrossProcess, FourDeviceThreadsStreamWhileTheClientPostsEveryKeyCode) {
    auto host = startHost();
    auto client = startClient("client", {"--sessions", "4", "--seconds", "0.3"});
    std::string counts;
    ASSERT_TRUE(client->readLine(&counts));  // "registered"
    ASSERT_TRUE(client->readLine(&counts));
    const int status = client->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(counts,
              "writes 40 reads 40 bytes received 76800 bytes returned 76800 posts 12 "
              "failed posts 0");
    const std::vector<std::string> lines = readLines(hostLog());
    EXPECT_EQ(countContaining(lines, kLoopback), 4u);
    EXPECT_EQ(countContaining(lines, "SIM_REMOTE_AUDIO: register session: "), 4u);
    EXPECT_EQ(countContaining(lines, "SIM_REMOTE_AUDIO: unregister session: "), 4u);
}

TEST_F(CrossProcess, ABadFrameClosesThatConnectionWithOneLineAndOthersAreStillServed) {
    struct Case {
        const char* name;
        bool helloFirst;
        std::vector<uint8_t> bytes;
        bool endAfter;
        const char* reason;
    };
    const Case cases[] = {
        {"unknown frame type", false, frameBytes(99, 24, {0, 0, 0, 0, 0, 0}), false,
         "unknown frame type"},
        {"bad length", false, frameBytes(4, 7, {0, 0}), false, "bad length"},
        {"oversized frame", false, frameBytes(4, 0x7ffffff0, {}), false, "oversized frame"},
        {"truncated frame", false, frameBytes(4, 24, {0, 1}), true, "truncated frame"},
        {"unknown handle", true, frameBytes(1, 24, {77, 1, 0, 0, 0, 0}), false, "unknown handle"},
    };
    auto host = startHost();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = countContaining(readLines(hostLog()), "closing the connection");
        RawPeer peer(socket());
        ASSERT_TRUE(peer.connected());
        if (c.helloFirst) {
            ASSERT_TRUE(peer.send(helloBytes()));
        }
        ASSERT_TRUE(peer.send(c.bytes));
        if (c.endAfter)
            peer.finishSending();
        EXPECT_TRUE(peer.closedByOtherSide());
        ASSERT_TRUE(waitForLogLine(hostLog(), c.reason));
        const std::vector<std::string> lines = readLines(hostLog());
        EXPECT_EQ(countContaining(lines, "closing the connection"), before + 1);
        EXPECT_EQ(countContaining(lines, c.reason), 1u);
    }
    EXPECT_TRUE(streamOnce("client"));
}

TEST_F(CrossProcess, TheHostServesOnlyFromAFolderOfItsUserAlone) {
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ChildProcess host({AR_HOST_PROGRAM}, environment(), hostLog());
    const int status = host.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_TRUE(waitForLogLine(hostLog(), "is not a folder of this user alone"));
}

// Open descriptors of a process.
size_t descriptorsOf(pid_t pid) {
    size_t count = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
    }
    return count;
}

// Reads the client's output until it says it registered; false after the bound.
bool registersWithin(ChildProcess& client, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!client.readLine(&line, left))
            return false;
        if (line == "registered")
            return true;
    }
    return false;
}

TEST_F(CrossProcess, AClientRegistersWhileSilentAndStalledConnectionsAreHeld) {
    auto host = startHost();
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 100; ++i) {
        silent.push_back(std::make_unique<RawPeer>(socket()));
        ASSERT_TRUE(silent.back()->connected());
    }
    // The 8-byte header of a frame and nothing more: half of them as the first frame, half
    // after a hello that opened a session.
    std::vector<std::unique_ptr<RawPeer>> stalled;
    for (int i = 0; i < 16; ++i) {
        stalled.push_back(std::make_unique<RawPeer>(socket()));
        RawPeer& peer = *stalled.back();
        ASSERT_TRUE(peer.connected());
        if (i % 2 == 1) {
            ASSERT_TRUE(peer.send(helloBytes()));
            ASSERT_TRUE(peer.answered());
        }
        ASSERT_TRUE(peer.send(frameBytes(i % 2 == 1 ? 1 : 4, 24, {})));
    }
    auto client = startClient("client", {"--seconds", "0.3"});
    EXPECT_TRUE(registersWithin(*client, std::chrono::seconds(5)));
    const int status = client->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(waitForLogLine(hostLog(), kLoopback));

    // A frame begun must be finished in time, and a connection must say what it wants.
    for (auto& peer : stalled)
        EXPECT_TRUE(peer->closedByOtherSide());
    // Said once each, then counted.
    EXPECT_TRUE(waitForCountSaid(hostLog(), "frame not finished in time", 8));
    EXPECT_TRUE(waitForCountSaid(hostLog(), "no hello", 108));
    const std::vector<std::string> lines = readLines(hostLog());
    EXPECT_EQ(countSaid(lines, "frame not finished in time"), 8u);
    EXPECT_EQ(countContaining(lines, "frame not finished in time"), 2u);
}

TEST_F(CrossProcess, APeerThatTakesNoRepliesIsDroppedAndAClientStillRegisters) {
    auto host = startHost();
    RawPeer first(socket());
    ASSERT_TRUE(first.send(helloBytes()));
    std::vector<uint8_t> accepted;
    ASSERT_TRUE(first.receive(32, &accepted));
    uint32_t session = 0;
    std::memcpy(&session, accepted.data() + 8, sizeof session);
    // One more connection than the host has threads, each with calls it answers (an unknown
    // code on the root) and whose answers are never read: every thread ends up sending.
    const std::vector<uint8_t> call = frameBytes(1, 24, {0, 99, 0, 0, 0, 0});
    std::vector<uint8_t> calls;
    for (int i = 0; i < 1024; ++i)
        calls.insert(calls.end(), call.begin(), call.end());
    std::vector<std::unique_ptr<RawPeer>> flooding;
    for (int i = 0; i < 17; ++i) {
        flooding.push_back(std::make_unique<RawPeer>(socket()));
        ASSERT_TRUE(flooding.back()->send(frameBytes(4, 24, {session, 2, 0, 0, 0, 0})));
        ASSERT_TRUE(flooding.back()->send(calls));
    }
    auto client = startClient("client", {"--seconds", "0.3"});
    EXPECT_TRUE(registersWithin(*client, std::chrono::seconds(20))) << lastLines(hostLog());
    const int status = client->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(waitForLogLine(hostLog(), "it takes no more bytes"));
    EXPECT_TRUE(first.closedByOtherSide());
}

TEST_F(CrossProcess, AProcessPastItsConnectionLimitIsRefusedWithOneLine) {
    auto host = startHost();
    RawPeer first(socket());
    ASSERT_TRUE(first.send(helloBytes()));
    std::vector<uint8_t> accepted;
    ASSERT_TRUE(first.receive(32, &accepted));
    uint32_t session = 0;
    std::memcpy(&session, accepted.data() + 8, sizeof session);
    // Each says at once what it wants: one more connection for the session's calls.
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 200; ++i) {
        peers.push_back(std::make_unique<RawPeer>(socket()));
        peers.back()->send(frameBytes(4, 24, {session, 2, 0, 0, 0, 0}));
    }
    ASSERT_TRUE(waitForLogLine(hostLog(), "refused connections of uid"));
    EXPECT_TRUE(streamOnce("client"));
    EXPECT_EQ(countContaining(readLines(hostLog()), "refused connections of uid"), 1u);
}

TEST_F(CrossProcess, OutOfDescriptorsTheHostPausesAcceptingWithOneLineAndServesOnceFreed) {
#if defined(AR_UNDEFINED_BEHAVIOUR_CHECKS)
    // The host's undefined-behaviour check of a virtual call opens a pipe: out of descriptors,
    // it reports a thread the host starts then as a bad object.
    GTEST_SKIP() << "the undefined-behaviour checks cannot run out of descriptors";
#endif
    auto host = startHost();
    rlimit before{};
    ASSERT_EQ(::prlimit(host->pid(), RLIMIT_NOFILE, nullptr, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = descriptorsOf(host->pid()) + 4;
    ASSERT_EQ(::prlimit(host->pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
    {
        // More than it can take, fewer than its backlog holds.
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 24; ++i)
            peers.push_back(std::make_unique<RawPeer>(socket()));
        ASSERT_TRUE(waitForLogLine(hostLog(), "cannot accept at"));
        // It keeps trying, quietly.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(countContaining(readLines(hostLog()), "cannot accept at"), 1u);
    }
    ASSERT_EQ(::prlimit(host->pid(), RLIMIT_NOFILE, &before, nullptr), 0);
    EXPECT_TRUE(streamOnce("client")) << lastLines(hostLog()) << "client:\n"
                                      << lastLines(folder.path() + "/client.log");
}

// A child that connects as `uid` (keeping root's access to the folder) and tells whether the
// host answered its hello: exit 0 answered, 1 closed, 2 could not try.
pid_t connectAs(uid_t uid, const std::string& socketPath) {
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (::seteuid(uid) != 0)
        ::_exit(2);
    ::setfsuid(0);
    RawPeer peer(socketPath);
    if (!peer.connected())
        ::_exit(2);
    // A refusal may close the connection before the hello is even sent.
    peer.send(helloBytes());
    ::_exit(peer.answered() ? 0 : peer.closedByOtherSide() ? 1 : 2);
}

int exitCodeOf(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(CrossProcess, PeersOfOtherUidsAreRefusedUnlessTheSettingListsThem) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another uid";
    auto host = startHost({"AUDIOREMOTE_ALLOWED_UIDS=65534"});
    const pid_t allowed = connectAs(65534, socket());
    EXPECT_EQ(exitCodeOf(allowed), 0);
    const pid_t refused = connectAs(65533, socket());
    EXPECT_EQ(exitCodeOf(refused), 1);
    const std::string line = "refused peer uid 65533 pid " + std::to_string(refused);
    ASSERT_TRUE(waitForLogLine(hostLog(), line));
    EXPECT_EQ(countContaining(readLines(hostLog()), "refused peer"), 1u);
}

}  // namespace
}  // namespace process_test
