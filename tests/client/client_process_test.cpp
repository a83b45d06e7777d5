// audioremote-client as a process beside audioremote-host: it follows the service's life. The
// service host is killed as a crashing HAL is; without --reconnect the client ends at once with
// one line, with it the client registers again with the next host and streams on.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PrivateFolder.h"

namespace {

using process_test::ChildProcess;
using process_test::countContaining;
using process_test::readLines;
using process_test::waitForLogLine;
using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "loopback: 10 of 10 buffers came back unchanged";

class ClientProcess : public ::testing::Test {
  protected:
    std::vector<std::string> environment() const {
        return {"AUDIOREMOTE_BINDER_DIR=" + folder.path(), "ANDROID_LOG_TAGS=*:i"};
    }
    std::string log(const std::string& name) const { return folder.path() + "/" + name + ".log"; }

    std::unique_ptr<ChildProcess> startHost(const std::string& name) {
        auto host = std::make_unique<ChildProcess>(
            std::vector<std::string>{AR_HOST_PROGRAM, "--seconds", "0.1"}, environment(),
            log(name));
        EXPECT_TRUE(host->waitForLine("serving ")) << "the host did not come up";
        return host;
    }

    std::unique_ptr<ChildProcess> startClient(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), AR_CLIENT_PROGRAM);
        return std::make_unique<ChildProcess>(arguments, environment(), log("client"));
    }

    static void killHost(std::unique_ptr<ChildProcess>& host) {
        host->signal(SIGKILL);
        host->wait();
        host.reset();
    }

    ar_test::PrivateFolder folder;
};

TEST_F(ClientProcess, EndsWithOneLineAndStatusOneWhenTheServiceDies) {
    auto host = startHost("host");
    auto client = startClient({"--seconds", "60"});
    ASSERT_TRUE(client->waitForLine("registered"));
    ASSERT_TRUE(waitForLogLine(log("host"), kLoopback));

    const auto killed = Clock::now();
    killHost(host);
    EXPECT_TRUE(client->waitForLine("service died"));
    const int status = client->wait(std::chrono::seconds(10));
    // A generous bound: the client notices within a second on an idle machine.
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(1u, countContaining(readLines(log("client")), " died: ending"));
}

TEST_F(ClientProcess, RegistersAgainWithTheNextServiceWithReconnect) {
    auto host = startHost("first-host");
    auto client = startClient({"--seconds", "60", "--reconnect", "--sessions", "2"});
    ASSERT_TRUE(client->waitForLine("registered"));
    ASSERT_TRUE(waitForLogLine(log("first-host"), kLoopback));
    killHost(host);
    ASSERT_TRUE(waitForLogLine(log("client"), "died: waiting for it to come back"));

    host = startHost("second-host");
    EXPECT_TRUE(client->waitForLine("registered again"));
    // Both sessions stream again through the new service.
    EXPECT_TRUE(waitForLogLine(log("second-host"), kLoopback));
    for (auto deadline = Clock::now() + std::chrono::seconds(30);
         countContaining(readLines(log("second-host")), kLoopback) < 2 && Clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(2u, countContaining(readLines(log("second-host")), kLoopback));
    EXPECT_EQ(0u, countContaining(readLines(log("client")), " died: ending"));
    client->signal(SIGKILL);
    client->wait();
}

TEST_F(ClientProcess, WritesOneWavPerStream) {
    auto host = startHost("host");
    const std::string wav = folder.path() + "/out.wav";
    auto client = startClient({"--seconds", "0.3", "--sessions", "2", "--wav", wav});
    ASSERT_TRUE(client->waitForLine("writes "));
    const int status = client->wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat info {};
    EXPECT_NE(0, ::stat(wav.c_str(), &info)) << "no single file for two streams";
    for (const char* file : {"/out-1.wav", "/out-2.wav"}) {
        ASSERT_EQ(0, ::stat((folder.path() + file).c_str(), &info)) << file;
        // Ten buffers of one stream each, with no other stream's buffers between them.
        EXPECT_EQ(44 + 10 * 1920, info.st_size) << file;
    }
}

}  // namespace
