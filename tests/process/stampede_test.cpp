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

}  // namespace
}  // namespace process_test
