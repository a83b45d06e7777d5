// The service manager: named binders, each held with a strong reference.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <android/binder_manager.h>
#include <host/binder_host.h>

#include "Immortal.h"
#include "VintfManifest.h"

namespace {

// One lock guards the map and the set result. Each pointer in `services` owns one strong
// reference, which whoever replaces or removes the entry has to release.
struct Registry {
    std::mutex mutex;
    std::condition_variable published;
    std::map<std::string, AIBinder*> services;
    binder_exception_t addServiceResult = EX_NONE;
};

Registry& registry() {
    return binder_impl::immortal<Registry>();
}

// The caller holds r.mutex. The reference is taken before that lock goes, so a replacement or a
// reset on another thread cannot destroy the binder before the caller has it.
AIBinder* lookUp(Registry& r, const char* instance) {
    auto it = r.services.find(instance);
    if (it == r.services.end())
        return nullptr;
    AIBinder_incStrong(it->second);
    return it->second;
}

}  // namespace

extern "C" {

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || instance == nullptr)
        return EX_ILLEGAL_ARGUMENT;
    AIBinder* replaced = nullptr;
    try {
        if (!binder_impl::meetsVintfDeclaration(binder, instance))
            return EX_ILLEGAL_ARGUMENT;
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.addServiceResult != EX_NONE)
            return r.addServiceResult;
        // A new name gets a null slot, so `replaced` is null the first time and the old binder
        // later. The insertion may throw, and it comes before the reference is taken, so a failure
        // here leaks none.
        AIBinder*& slot = r.services[instance];
        replaced = slot;
        AIBinder_incStrong(binder);
        slot = binder;
        r.published.notify_all();
    } catch (...) {
        return EX_TRANSACTION_FAILED;
    }
    // Outside the lock: the last reference may run the object's destructor.
    AIBinder_decStrong(replaced);
    return EX_NONE;
}

AIBinder* AServiceManager_checkService(const char* instance) {
    if (instance == nullptr)
        return nullptr;
    try {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        return lookUp(r, instance);
    } catch (...) {
        return nullptr;
    }
}

AIBinder* AServiceManager_waitForService(const char* instance) {
    if (instance == nullptr)
        return nullptr;
    try {
        Registry& r = registry();
        std::unique_lock<std::mutex> lock(r.mutex);
        AIBinder* binder = nullptr;
        // The lookup runs before the first sleep and after each wake: a service added earlier
        // returns at once, and one added under another name only causes another sleep. There is no
        // timeout.
        r.published.wait(lock, [&] { return (binder = lookUp(r, instance)) != nullptr; });
        return binder;
    } catch (...) {
        return nullptr;
    }
}

bool AServiceManager_isDeclared(const char* instance) {
    if (instance == nullptr)
        return false;
    try {
        return binder_impl::vintfDeclares(instance);
    } catch (...) {
        return false;
    }
}

}  // extern "C"

namespace binder_host {

void setAddServiceResult(binder_exception_t result) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.addServiceResult = result;
}

void resetServiceManager() {
    std::map<std::string, AIBinder*> released;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Swapped out so that the references are dropped after the lock: a destructor run by them
        // may call back into this registry, whose mutex is not recursive.
        released.swap(r.services);
        r.addServiceResult = EX_NONE;
    }
    for (auto& entry : released)
        AIBinder_decStrong(entry.second);
}

}  // namespace binder_host
