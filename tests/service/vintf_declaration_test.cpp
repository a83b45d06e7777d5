// Publication depends on the VINTF manifest: the service binder is VINTF-stable, so the
// service manager takes it only under an instance a manifest fragment declares.
#include <stdlib.h>

#include <string>

#include <android/binder_manager.h>
#include <android/log.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>
#include <host/log_capture.h>

#include "PrivateFolder.h"
#include "ServiceInstance.h"
#include "connection/AudioRemoteConnect.h"

namespace {

const std::string kInstance = VIR_AUDIO_REMOTE::kServiceInstance;

bool Published() {
    return ndk::SpAIBinder(AServiceManager_checkService(kInstance.c_str())).get() != nullptr;
}

TEST(VintfDeclarationTest, WithoutTheFragmentTheEntryIsRefusedAndWithItPublishes) {
    const ar_test::PrivateFolder empty("vintf-none", "AR_VINTF_MANIFEST_DIR");
    ASSERT_FALSE(empty.path().empty());
    host_log::LogCapture log;

    EXPECT_EQ(CreateIAudioRemoteConnectDefault(), 0);

    EXPECT_TRUE(log.contains(ANDROID_LOG_WARN,
                             "CreateIAudioRemoteConnectDefault: Could not register " + kInstance +
                                 ", status=" + std::to_string(EX_ILLEGAL_ARGUMENT)));
    EXPECT_FALSE(Published());

    // The default folder is the tree's own, which holds the fragment.
    unsetenv("AR_VINTF_MANIFEST_DIR");
    log.clear();
    EXPECT_EQ(CreateIAudioRemoteConnectDefault(), 0);
    EXPECT_TRUE(log.contains(ANDROID_LOG_INFO,
                             "CreateIAudioRemoteConnectDefault: Registered AIDL "
                             "1.0 service " +
                                 kInstance + ", status=0"));
    EXPECT_TRUE(Published());
}

}  // namespace
