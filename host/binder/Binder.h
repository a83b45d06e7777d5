// The records behind AIBinder, AIBinder_Class and AIBinder_Weak.
#pragma once

#include <atomic>
#include <string>

#include <android/binder_ibinder.h>
#include <host/binder_host.h>

struct AIBinder_Class {
    std::string descriptor;
    AIBinder_Class_onCreate onCreate = nullptr;
    AIBinder_Class_onDestroy onDestroy = nullptr;
    AIBinder_Class_onTransact onTransact = nullptr;
};

// Strong references keep the object (its user data) alive; weak references keep only this
// record, so that a promote can see that the object is gone. All strong references together
// hold one weak reference.
struct AIBinder {
    const AIBinder_Class* clazz = nullptr;
    void* userData = nullptr;
    binder_host::PeerId peer = binder_host::kSelfPeer;
    std::atomic<int32_t> strong{1};
    std::atomic<int32_t> weak{1};
    std::atomic<bool> vintfStable{false};  // set by AIBinder_markVintfStability
};

struct AIBinder_Weak {
    AIBinder* binder = nullptr;
};
