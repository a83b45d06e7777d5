// Many client processes register with the host at the same moment: more than the device takes
// sessions for, so some are refused and leave at once while others stream. Every client must
// be told 0, and once all of them are gone the device must be closed, so that the next client
// on its own is served as on a fresh start.
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PrivateFolder.h"

namespace process_test {
namespace {

constexpr int kClients = 20;
constexpr int kRounds = 3;

class Stampede : public ::testing::Test {
  protected:
    std::string hostLog() const { return folder.path() + "/host.log"; }
    std::vector<std::string> environment() const {
        return {"AUDIOREMOTE_BINDER_DIR=" + folder.path(), "ANDROID_LOG_TAGS=*:i"};
    }
    std::string clientLog(const std::string& name) const {
        return folder.path() + "/" + name + ".log";
    }

    std::unique_ptr<ChildProcess> startClient(const std::string& name, const char* seconds) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{AR_CLIENT_PROGRAM, "--seconds", seconds}, environment(),
            clientLog(name));
    }

    // The client's first line about `what` says it was answered 0.
    bool toldZero(const std::string& name, const std::string& what = "registered with ") const {
        for (const std::string& line : readLines(clientLog(name))) {
            if (line.find(what) != std::string::npos)
                return line.find(": ret 0") != std::string::npos;
        }
        return false;
    }

    // Every device the host opened has been closed again (within a generous bound).
    bool deviceClosed() const {
        const auto closedAll = [&] {
            const std::vector<std::string> lines = readLines(hostLog());
            const size_t opened = countContaining(lines, "open: audio_remote_hw_if");
            return opened > 0 && countContaining(lines, "close: device released") == opened;
        };
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            if (closedAll())
                return true;
        }
        return closedAll();
    }

    ar_test::PrivateFolder folder;
};

TEST_F(Stampede, EveryClientIsWatchedAndTheLastDeathClosesTheDevice) {
    ChildProcess host({AR_HOST_PROGRAM, "--seconds", "0.1"}, environment(), hostLog());
    ASSERT_TRUE(host.waitForLine("serving ")) << "the host did not come up";

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<ChildProcess>> clients;
        std::vector<std::string> names;
        for (int i = 0; i < kClients; ++i) {
            names.push_back("r" + std::to_string(round) + "-c" + std::to_string(i));
            clients.push_back(startClient(names.back(), "0.5"));
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            EXPECT_NE(clients[i]->wait(std::chrono::seconds(60)), -1) << names[i] << " hung";
            EXPECT_TRUE(toldZero(names[i])) << names[i] << " was not told 0 for its callback:\n"
                                            << lastLines(clientLog(names[i]));
        }
        ASSERT_TRUE(deviceClosed()) << "all clients are gone, the device is still open:\n"
                                    << lastLines(hostLog());

        // A client alone afterwards registers its callback and its session and streams.
        const std::string lone = "r" + std::to_string(round) + "-alone";
        auto client = startClient(lone, "0.3");
        const int status = client->wait(std::chrono::seconds(60));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lone << " failed";
        EXPECT_TRUE(toldZero(lone)) << "the callback of " << lone << " was refused";
        EXPECT_TRUE(toldZero(lone, "register session "))
            << "the session of " << lone << " was refused";
        ASSERT_TRUE(deviceClosed()) << "the lone client is gone, the device is still open";
    }
}

// The device runs four sessions. A fifth client registers its callback last, so its callback is
// the one stored, and its session is refused: the four streaming clients must go on being
// served, before and after the fifth one's death, and the device closes only once they are gone.
TEST_F(Stampede, ARefusedClientLeavesTheOthersServed) {
    ChildProcess host({AR_HOST_PROGRAM, "--seconds", "30"}, environment(), hostLog());
    ASSERT_TRUE(host.waitForLine("serving ")) << "the host did not come up";

    std::vector<std::unique_ptr<ChildProcess>> streaming;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "streaming-" + std::to_string(i);
        streaming.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{AR_CLIENT_PROGRAM, "--seconds", "8", "--service-id",
                                     "svc-" + std::to_string(i)},
            environment(), clientLog(name)));
        ASSERT_TRUE(streaming.back()->waitForLine("registered"))
            << name << " did not get its session:\n"
            << lastLines(clientLog(name));
    }

    // Every death notice so far has been handled: each ends in one of two lines.
    const auto noticesHandled = [&](size_t atLeast) {
        const std::vector<std::string> lines = readLines(hostLog());
        const size_t notices = countContaining(lines, "BinderDied enter");
        return notices >= atLeast && countContaining(lines, "notice for an earlier one ignored") +
                                             countContaining(lines, "uninit enter;") >=
                                         notices;
    };
    // While a fifth client is stored, the device's upcalls go to it, and a read that finds
    // nothing there ends its session: the fifth then gets the freed one and stays, and another
    // fifth is tried.
    std::vector<std::unique_ptr<ChildProcess>> accepted;
    std::unique_ptr<ChildProcess> refused;
    std::string name;
    size_t notices = 0;
    for (int attempt = 0; attempt < 5 && refused == nullptr; ++attempt) {
        name = "fifth-" + std::to_string(attempt);
        notices = countContaining(readLines(hostLog()), "BinderDied enter");
        auto fifth = startClient(name, "3");
        ASSERT_TRUE(waitForLogLine(clientLog(name), "register session "))
            << lastLines(clientLog(name));
        ASSERT_TRUE(toldZero(name)) << "its callback was refused:\n" << lastLines(clientLog(name));
        if (toldZero(name, "register session ")) {
            accepted.push_back(std::move(fifth));
        } else {
            refused = std::move(fifth);
        }
    }
    ASSERT_NE(refused, nullptr) << "no fifth client was refused:\n" << lastLines(hostLog());
    const int status = refused->wait(std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << lastLines(clientLog(name));
    // Its death is noticed: it was the newest registration, so it was watched.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !noticesHandled(notices + 1) && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    }
    ASSERT_TRUE(noticesHandled(notices + 1)) << lastLines(hostLog());

    // That notice found a live client stored, and left the device alone.
    const std::vector<std::string> handled = readLines(hostLog());
    size_t notice = findLine(handled, "BinderDied enter");
    for (size_t seen = 0; seen < notices; ++seen) {
        notice = findLine(handled, "BinderDied enter", notice + 1);
    }
    const size_t next = findLine(handled, "BinderDied enter", notice + 1);
    EXPECT_LT(findLine(handled, "notice for an earlier one ignored", notice), next)
        << "the refused client's death found no client stored:\n"
        << lastLines(hostLog());
    EXPECT_GE(findLine(handled, "uninit enter;", notice), next)
        << "the refused client's death tore the device down:\n"
        << lastLines(hostLog());

    const std::vector<std::string> lines = readLines(hostLog());
    EXPECT_EQ(countContaining(lines, "close: device released"), 0u)
        << "the refused client's death closed the device under the others:\n"
        << lastLines(hostLog());
    EXPECT_EQ(countContaining(lines, "connectInterface is null"), 0u)
        << "the streaming clients were left without a callback:\n"
        << lastLines(hostLog());

    for (auto& client : accepted) {
        client->wait(std::chrono::seconds(60));
    }
    for (size_t i = 0; i < streaming.size(); ++i) {
        const int end = streaming[i]->wait(std::chrono::seconds(60));
        EXPECT_TRUE(WIFEXITED(end) && WEXITSTATUS(end) == 0)
            << "streaming-" << i << " failed:\n"
            << lastLines(clientLog("streaming-" + std::to_string(i)));
    }
    EXPECT_TRUE(deviceClosed()) << "all clients are gone, the device is still open:\n"
                                << lastLines(hostLog());
}

}  // namespace
}  // namespace process_test
