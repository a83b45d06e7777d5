// The service hosts as init runs them: the device's service binary and audioremote-host, which
// share its start, refuse to serve and exit non-zero when the instance was not published, so
// that init restarts them; published, they serve.
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PrivateFolder.h"

namespace {

using process_test::ChildProcess;
using process_test::countContaining;
using process_test::readLines;

struct Program {
    const char* name;
    const char* path;
};

void PrintTo(const Program& p, std::ostream* out) {
    *out << p.name;
}

class ServiceHostTest : public ::testing::TestWithParam<Program> {
  protected:
    ar_test::PrivateFolder folder;
};

TEST_P(ServiceHostTest, ExitsNonZeroWithOneLineWhenThePublishingFails) {
    // A manifest folder that declares nothing: the service manager refuses the instance, and
    // the entry still returns 0.
    const std::string manifests = folder.path() + "/no-manifest";
    ASSERT_EQ(0, ::mkdir(manifests.c_str(), 0700));
    const std::string log = folder.path() + "/host.log";
    ChildProcess host({GetParam().path},
                      {"AUDIOREMOTE_BINDER_DIR=" + folder.path(),
                       "AR_VINTF_MANIFEST_DIR=" + manifests, "ANDROID_LOG_TAGS=*:i"},
                      log);
    const int status = host.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    const std::vector<std::string> lines = readLines(log);
    EXPECT_EQ(1u, countContaining(lines,
                                  "not serving: CreateIAudioRemoteConnectDefault returned 0 "
                                  "but vendor.qarvo.hardware.audioremote."
                                  "IAudioRemoteConnect/default is not published"));
    EXPECT_EQ(0u, countContaining(lines, "SERVICE_HOST: serving"));
}

TEST_P(ServiceHostTest, ServesOnceThePublishingSucceeds) {
    const std::string log = folder.path() + "/host.log";
    ChildProcess host({GetParam().path},
                      {"AUDIOREMOTE_BINDER_DIR=" + folder.path(), "ANDROID_LOG_TAGS=*:i"}, log);
    EXPECT_TRUE(process_test::waitForLogLine(
        log,
        "SERVICE_HOST: serving vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/default"));
    // Still serving: it joined the pool rather than ending.
    EXPECT_EQ(-1, host.wait(std::chrono::milliseconds(200)));
}

INSTANTIATE_TEST_SUITE_P(Programs, ServiceHostTest,
                         ::testing::Values(Program{"DeviceService", AR_DEVICE_SERVICE_PROGRAM},
                                           Program{"HostProgram", AR_HOST_PROGRAM}),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             return info.param.name;
                         });

}  // namespace
