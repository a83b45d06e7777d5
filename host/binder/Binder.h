// The records behind AIBinder, AIBinder_Class and AIBinder_Weak.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <host/binder_host.h>

namespace binder_impl {
class Session;
}

struct AIBinder_Class {
    std::string descriptor;
    AIBinder_Class_onCreate onCreate = nullptr;
    AIBinder_Class_onDestroy onDestroy = nullptr;
    AIBinder_Class_onTransact onTransact = nullptr;
};

// Strong references keep the object (its user data) alive; weak references keep only this
// record, so that a promote can see that the object is gone. All strong references together
// hold one weak reference.
//
// A local binder has a class and belongs to the peer that made it. A proxy stands for a binder
// of the peer at the other end of its session, named there by `handle`.
struct AIBinder {
    const AIBinder_Class* clazz = nullptr;
    void* userData = nullptr;
    binder_host::PeerId peer = binder_host::kSelfPeer;
    std::atomic<int32_t> strong{1};
    std::atomic<int32_t> weak{1};
    std::atomic<bool> vintfStable{false};  // set by AIBinder_markVintfStability

    std::shared_ptr<binder_impl::Session> session;
    uint32_t handle = 0;
    // How many times the other side handed this handle over; guarded by the session.
    uint32_t received = 0;
    std::string remoteDescriptor;
    std::atomic<const AIBinder_Class*> associated{nullptr};

    bool isProxy() const { return session != nullptr; }
};

struct AIBinder_Weak {
    AIBinder* binder = nullptr;
};

namespace binder_impl {
// Takes a strong reference unless the last one has already gone.
bool tryIncStrong(AIBinder* binder);
// One more strong reference to `binder` (null gives none).
inline ndk::SpAIBinder newReference(AIBinder* binder) {
    AIBinder_incStrong(binder);
    return ndk::SpAIBinder(binder);
}
}  // namespace binder_impl
