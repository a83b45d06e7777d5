// The service manager: publishing, refusing, looking up and waiting.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "EchoBinder.h"

namespace host_binder_test {
namespace {

// Drives the service manager inside this one process: a binder goes in under a name, comes back
// through a lookup, and the probe it was built with counts its destruction. Reference counts and
// that counter show who still owns the binder after each step. Published names outlive a test
// body, so the fixture resets the manager after each test.
constexpr const char* kName = "host.binder.test.IEcho/default";

class ServiceManager : public ::testing::Test {
  protected:
    void TearDown() override { binder_host::resetServiceManager(); }

    // Members, so that binders still published at TearDown report into live probes.
    EchoProbe probe;
    EchoProbe oldProbe;
    EchoProbe newProbe;
};

TEST_F(ServiceManager, PublishesUnderTheNameAndKeepsItsOwnReference) {
    ndk::SpAIBinder binder = newEchoBinder(binder_host::kSelfPeer, &probe);
    EXPECT_EQ(AServiceManager_checkService(kName), nullptr);
    EXPECT_FALSE(AServiceManager_isDeclared(kName));

    ASSERT_EQ(AServiceManager_addService(binder.get(), kName), EX_NONE);
    // Kept for comparison only: a raw pointer holds no reference, so clearing binder leaves the
    // manager as the owner.
    const AIBinder* published = binder.get();
    binder = nullptr;
    EXPECT_EQ(probe.destroyed, 0);

    ndk::SpAIBinder found(AServiceManager_checkService(kName));
    EXPECT_EQ(found.get(), published);
    // Only a VINTF manifest declares; publishing does not.
    EXPECT_FALSE(AServiceManager_isDeclared(kName));
    EXPECT_EQ(AServiceManager_checkService("host.binder.test.IEcho/other"), nullptr);

    // The looked-up reference has to go before the reset, or the binder would live on and
    // destroyed would stay 0.
    found = nullptr;
    binder_host::resetServiceManager();
    EXPECT_EQ(probe.destroyed, 1);
    EXPECT_EQ(AServiceManager_checkService(kName), nullptr);
}

TEST_F(ServiceManager, ARefusalKeepsNothingUntilTheManagerAcceptsAgain) {
    ndk::SpAIBinder binder = newEchoBinder(binder_host::kSelfPeer, &probe);

    binder_host::setAddServiceResult(EX_ILLEGAL_STATE);
    EXPECT_EQ(AServiceManager_addService(binder.get(), kName), EX_ILLEGAL_STATE);
    EXPECT_EQ(AServiceManager_addService(binder.get(), kName), EX_ILLEGAL_STATE);
    // The 1 is the test's own reference; a refusal that kept one would raise it.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
    EXPECT_EQ(AServiceManager_checkService(kName), nullptr);

    binder_host::setAddServiceResult(EX_NONE);
    EXPECT_EQ(AServiceManager_addService(binder.get(), kName), EX_NONE);
    EXPECT_EQ(ndk::SpAIBinder(AServiceManager_checkService(kName)), binder);
}

TEST_F(ServiceManager, RepublishingReleasesTheBinderItReplaces) {
    // The temporary binder gives up its reference at the end of this statement, so replacing the
    // entry below drops the last one.
    ASSERT_EQ(
        AServiceManager_addService(newEchoBinder(binder_host::kSelfPeer, &oldProbe).get(), kName),
        EX_NONE);
    ndk::SpAIBinder replacement = newEchoBinder(binder_host::kSelfPeer, &newProbe);
    ASSERT_EQ(AServiceManager_addService(replacement.get(), kName), EX_NONE);
    EXPECT_EQ(oldProbe.destroyed, 1);
    EXPECT_EQ(ndk::SpAIBinder(AServiceManager_checkService(kName)), replacement);
}

TEST_F(ServiceManager, WaitForServiceReturnsOnceTheNameIsPublished) {
    // Shared with the waiter, which may outlive a failed test.
    auto found = std::make_shared<std::promise<AIBinder*>>();
    std::future<AIBinder*> result = found->get_future();
    // The waiter may run before or after the publishing below; both orders must deliver the
    // binder.
    std::thread([found] { found->set_value(AServiceManager_waitForService(kName)); }).detach();

    ndk::SpAIBinder binder = newEchoBinder(binder_host::kSelfPeer, &probe);
    ASSERT_EQ(AServiceManager_addService(binder.get(), kName), EX_NONE);
    // Bounds the wait, since get() alone would block forever if the waiter never returned.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ndk::SpAIBinder waited(result.get());
    EXPECT_EQ(waited, binder);
}

}  // namespace
}  // namespace host_binder_test
