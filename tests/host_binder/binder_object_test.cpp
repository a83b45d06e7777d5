// Binder objects: shared ownership, weak references, peers and the C++ object model on top.
#include <atomic>
#include <memory>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "EchoBinder.h"

namespace host_binder_test {
namespace {

TEST(BinderObject, LivesWhileAStrongReferenceDoesAndWeakOnesOnlyPromoteUntilThen) {
    EchoProbe probe;
    // The probe sits on the test's stack and is also the binder's user data, so it is declared
    // first and outlives the binder that reports to it.
    ndk::SpAIBinder binder = newEchoBinder(binder_host::kSelfPeer, &probe);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
    EXPECT_EQ(AIBinder_getUserData(binder.get()), &probe);

    ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(binder.get()));
    ndk::SpAIBinder copy = binder;
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
    // Two references counted, one dropped: the copy still holds the object, so nothing may be
    // destroyed yet.
    binder = nullptr;
    EXPECT_EQ(probe.destroyed, 0);
    {
        ndk::SpAIBinder promoted = weak.promote();
        EXPECT_EQ(promoted, copy);
    }

    copy = nullptr;
    EXPECT_EQ(probe.destroyed, 1);
    EXPECT_EQ(weak.promote().get(), nullptr);
    // Promoting a second time shows that a failed promotion leaves the weak reference usable and
    // does not run the destruction again.
    EXPECT_EQ(weak.promote().get(), nullptr);
    EXPECT_EQ(probe.destroyed, 1);
}

TEST(BinderObject, IsRemoteFromEveryPeerButItsOwner) {
    const binder_host::PeerId owner = binder_host::newPeer("owner");
    const binder_host::PeerId other = binder_host::newPeer("other");
    EchoProbe probe;
    ndk::SpAIBinder binder = newEchoBinder(owner, &probe);

    // The test thread acts as kSelfPeer here, which is neither of the two new peers, so the binder
    // counts as remote.
    EXPECT_TRUE(AIBinder_isRemote(binder.get()));
    {
        binder_host::PeerScope asOwner(owner);
        EXPECT_FALSE(AIBinder_isRemote(binder.get()));
        {
            // Scopes nest: the inner one changes the answer for the same binder, and its end must
            // bring back the owner rather than kSelfPeer.
            binder_host::PeerScope asOther(other);
            EXPECT_TRUE(AIBinder_isRemote(binder.get()));
        }
        EXPECT_EQ(binder_host::currentPeer(), owner);
    }
    EXPECT_EQ(binder_host::currentPeer(), binder_host::kSelfPeer);
    EXPECT_TRUE(AIBinder_isAlive(binder.get()));
}

TEST(BinderObject, AssociatesWithAnyClassOfTheSameDescriptor) {
    EchoProbe probe;
    ndk::SpAIBinder binder = newEchoBinder(binder_host::kSelfPeer, &probe);
    // The twin is a separate class object that shares only the descriptor text. Its callbacks may
    // be null because no binder is made from it and no call reaches it.
    const AIBinder_Class* twin =
        AIBinder_Class_define(AIBinder_Class_getDescriptor(echoClass()), nullptr, nullptr, nullptr);
    const AIBinder_Class* stranger =
        AIBinder_Class_define("host.binder.test.IStranger", nullptr, nullptr, nullptr);

    EXPECT_TRUE(AIBinder_associateClass(binder.get(), echoClass()));
    EXPECT_TRUE(AIBinder_associateClass(binder.get(), twin));
    EXPECT_FALSE(AIBinder_associateClass(binder.get(), stranger));
    EXPECT_FALSE(AIBinder_associateClass(nullptr, echoClass()));
    // Associating with the twin succeeded, yet the binder must still report the class it was
    // created with.
    EXPECT_EQ(AIBinder_getClass(binder.get()), echoClass());
}

// A minimal interface on the NDK object model.
class ICounter : public ndk::ICInterface {};

binder_status_t noTransactions(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

class LocalCounter : public ndk::BnCInterface<ICounter> {
  public:
    explicit LocalCounter(std::atomic<int>* destroyed) : mDestroyed(destroyed) {}
    ~LocalCounter() override { (*mDestroyed)++; }

  protected:
    ndk::SpAIBinder createBinder() override {
        // Static, so the class is defined once and shared by every LocalCounter, however often a
        // binder is created anew.
        static AIBinder_Class* clazz = defineClass("host.binder.test.ICounter", noTransactions);
        // The user data travels as an untyped pointer, so the cast fixes which base's address goes
        // in.
        return ndk::SpAIBinder(AIBinder_new(clazz, static_cast<ICInterface*>(this)));
    }

  private:
    std::atomic<int>* mDestroyed;
};

TEST(BnCInterface, CachesItsBinderWeaklyAndLivesAsLongAsIt) {
    std::atomic<int> destroyed{0};
    std::shared_ptr<LocalCounter> object = ndk::SharedRefBase::make<LocalCounter>(&destroyed);

    ndk::SpAIBinder first = object->asBinder();
    EXPECT_EQ(object->asBinder(), first);
    EXPECT_EQ(ndk::ICInterface::getLocalInterface(first.get()), object);

    // Released, the binder is gone for good and the next call makes a new one.
    ndk::ScopedAIBinder_Weak firstWeak(AIBinder_Weak_new(first.get()));
    // This was the only strong reference, since the object remembers its binder only weakly.
    first = nullptr;
    EXPECT_EQ(firstWeak.promote().get(), nullptr);
    ndk::SpAIBinder second = object->asBinder();
    ASSERT_NE(second.get(), nullptr);
    EXPECT_EQ(firstWeak.promote().get(), nullptr);

    // The second binder now keeps the object alive alone, so the destructor runs only when that
    // binder is released.
    object.reset();
    EXPECT_EQ(destroyed, 0);
    EXPECT_NE(ndk::ICInterface::getLocalInterface(second.get()), nullptr);
    second = nullptr;
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace host_binder_test
