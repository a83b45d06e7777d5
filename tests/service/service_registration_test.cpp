// Publication of the one service object with the service manager.
#include <string>
#include <vector>

#include <android/binder_manager.h>
#include <android/log.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>
#include <host/log_capture.h>

#include "ServerLog.h"
#include "ServiceInstance.h"
#include "connection/AudioRemoteConnect.h"

namespace {

using ar_test::Line;
using ar_test::ServerLines;

using VIR_AUDIO_REMOTE::AudioRemoteConnect;
using VIR_AUDIO_REMOTE::IAudioRemoteConnect;
using Line = std::pair<int, std::string>;

const std::string kInstance = VIR_AUDIO_REMOTE::kServiceInstance;
const Line kRegistering{ANDROID_LOG_DEBUG,
                        "CreateIAudioRemoteConnectDefault: Registering the Audioremote AIDL 1.0 "
                        "service "};
const Line kConstructed{ANDROID_LOG_DEBUG, "AudioRemoteConnect"};
const Line kDestroyed{ANDROID_LOG_DEBUG, "~AudioRemoteConnect"};
// Uses kInstance, which must stay defined above it: globals of one source file are initialised in
// the order they are defined.
const Line kRegistered{ANDROID_LOG_INFO,
                       "CreateIAudioRemoteConnectDefault: Registered AIDL 1.0 "
                       "service " +
                           kInstance + ", status=0"};

// The lookup hands over a reference, which SpAIBinder takes on and releases. The result holds null
// when nothing is published.
ndk::SpAIBinder Published() {
    return ndk::SpAIBinder(AServiceManager_checkService(kInstance.c_str()));
}

void ExpectNoConnection() {
    VIR_AUDIO_REMOTE::ThreadLock(0);
    // EXPECT and not ASSERT: a fatal failure would return from here with the lock still held.
    EXPECT_EQ(AudioRemoteConnect::connectDevInterface, nullptr);
    VIR_AUDIO_REMOTE::ThreadUnLock(0);
    EXPECT_EQ(AudioRemoteConnect::connectHwDev, nullptr);
}

TEST(ServiceRegistrationTest, PublishesTheServiceUnderItsDefaultInstanceWithEmptyState) {
    ExpectNoConnection();
    host_log::LogCapture log;

    EXPECT_EQ(CreateIAudioRemoteConnectDefault(), 0);

    // The whole list is compared, so an extra, missing or reordered server line fails.
    EXPECT_EQ(ServerLines(log), (std::vector<Line>{kRegistering, kConstructed, kRegistered}));
    ndk::SpAIBinder binder = Published();
    ASSERT_NE(binder.get(), nullptr);
    std::shared_ptr<IAudioRemoteConnect> local = IAudioRemoteConnect::fromBinder(binder);
    // The library is built without RTTI: a local object is the library's own.
    ASSERT_NE(local, nullptr);
    EXPECT_FALSE(local->isRemote());
    ExpectNoConnection();
}

TEST(ServiceRegistrationTest, SecondCallAfterSuccessOnlyLogs) {
    ASSERT_EQ(CreateIAudioRemoteConnectDefault(), 0);
    ndk::SpAIBinder first = Published();
    // Starts after the first call, so that the list below holds the second call's lines alone.
    host_log::LogCapture log;

    EXPECT_EQ(CreateIAudioRemoteConnectDefault(), 0);

    EXPECT_EQ(ServerLines(log),
              (std::vector<Line>{{ANDROID_LOG_INFO,
                                  "CreateIAudioRemoteConnectDefault: Already registered the AIDL "
                                  "1.0 service "}}));
    // first still holds its reference, so a new object could not have the same address by chance.
    EXPECT_EQ(Published().get(), first.get());
}

TEST(ServiceRegistrationTest, RefusedRegistrationKeepsNothingAndTheNextCallStartsAfresh) {
    host_log::LogCapture log;
    binder_host::setAddServiceResult(EX_ILLEGAL_STATE);

    EXPECT_EQ(CreateIAudioRemoteConnectDefault(), 0);

    const Line refused{ANDROID_LOG_WARN, "CreateIAudioRemoteConnectDefault: Could not register " +
                                             kInstance +
                                             ", status=" + std::to_string(EX_ILLEGAL_STATE)};
    // The destructor's line after the refusal shows that the entry kept no reference to the object
    // it had made.
    EXPECT_EQ(ServerLines(log),
              (std::vector<Line>{kRegistering, kConstructed, refused, kDestroyed}));
    EXPECT_EQ(Published().get(), nullptr);

    // The forced result lasts until it is set back, so this must come before the retry.
    binder_host::setAddServiceResult(EX_NONE);
    log.clear();
    EXPECT_EQ(CreateIAudioRemoteConnectDefault(), 0);
    // A second constructor line shows that the retry builds a new object.
    EXPECT_EQ(ServerLines(log), (std::vector<Line>{kRegistering, kConstructed, kRegistered}));
    EXPECT_NE(Published().get(), nullptr);
}

}  // namespace
