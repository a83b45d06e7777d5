// audioremote-minimal-client against audioremote-host and the simulated device: started before
// the service, it waits for it, carries a whole session, and ends with status 0 once the
// service is gone.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PrivateFolder.h"

namespace {

using process_test::ChildProcess;
using process_test::lastLines;
using process_test::waitForLogLine;

// Runs both programs as child processes that meet through one private binder folder, and judges
// them by their logs and the client's exit status. The client is constructed ahead of the host, so
// it starts with no service to find. The log waits then follow the road from registration through
// the loopback to the end of the session, and the host is killed only after them, so that its
// death does not cut the session short.
TEST(MinimalClient, WaitsForTheServiceStreamsASessionAndEndsWhenTheServiceDies) {
    const ar_test::PrivateFolder folder;
    const std::vector<std::string> environment = {"AUDIOREMOTE_BINDER_DIR=" + folder.path(),
                                                  "ANDROID_LOG_TAGS=*:i"};
    const std::string clientLog = folder.file("client.log");
    const std::string hostLog = folder.file("host.log");
    ChildProcess client({AR_MINIMAL_CLIENT_PROGRAM}, environment, clientLog);
    // At one buffer every 10 ms, 0.1 seconds is the ten buffers that the loopback line counts.
    ChildProcess host({AR_HOST_PROGRAM, "--seconds", "0.1"}, environment, hostLog);
    ASSERT_TRUE(host.waitForLine("serving ")) << lastLines(hostLog);

    EXPECT_TRUE(waitForLogLine(clientLog, "MINIMAL_CLIENT: registered with "))
        << lastLines(clientLog);
    for (const char* line : {"register session: deviceId minimal-remote-device serviceId "
                             "minimal-audio type 0",
                             "loopback: 10 of 10 buffers came back unchanged",
                             "session minimal-remote-device/minimal-audio finished"})
        EXPECT_TRUE(waitForLogLine(hostLog, line)) << line << "\n" << lastLines(hostLog);

    host.signal(SIGKILL);
    host.wait();
    const int status = client.wait(std::chrono::seconds(30));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n"
                                                               << lastLines(clientLog);
    EXPECT_TRUE(waitForLogLine(clientLog, "MINIMAL_CLIENT: the service died"));
}

}  // namespace
