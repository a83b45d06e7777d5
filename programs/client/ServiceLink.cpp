#include "ServiceLink.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>

#include "ClientLog.h"

namespace audioremote {

using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

struct ServiceLink::Shared {
    Shared(std::string i, std::chrono::milliseconds t, CallScope s, CallHook h)
        : instance(std::move(i)), timeout(t), scope(std::move(s)), onCall(std::move(h)) {}

    void asClient(const std::function<void()>& call) const {
        if (scope)
            scope(call);
        else
            call();
    }

    void serviceGone(uint64_t which) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (which != generation || died)
                return;
            died = true;
            service.reset();
            serviceBinder = ndk::SpAIBinder();
        }
        deathChanged.notify_all();
    }

    const std::string instance;
    const std::chrono::milliseconds timeout;
    const CallScope scope;
    const CallHook onCall;
    ndk::ScopedAIBinder_DeathRecipient recipient;

    mutable std::mutex mutex;
    std::condition_variable deathChanged;
    std::shared_ptr<IAudioRemoteConnect> service;
    ndk::SpAIBinder serviceBinder;
    void* deathCookie = nullptr;
    uint64_t generation = 0;
    bool died = false;
};

namespace {

// Death notices carry a number rather than a pointer: one that arrives after its link is gone
// finds nothing instead of freed memory.
struct DeathWatches {
    std::mutex mutex;
    uintptr_t next = 1;
    std::map<uintptr_t, std::pair<std::weak_ptr<ServiceLink::Shared>, uint64_t>> byCookie;
};

// Never destroyed: a notice may come while the process ends.
DeathWatches& deathWatches() {
    static auto* watches = new DeathWatches;
    return *watches;
}

void* watchDeath(const std::shared_ptr<ServiceLink::Shared>& shared, uint64_t generation) {
    DeathWatches& w = deathWatches();
    std::lock_guard<std::mutex> lock(w.mutex);
    const uintptr_t cookie = w.next++;
    w.byCookie[cookie] = {shared, generation};
    return reinterpret_cast<void*>(cookie);
}

void forgetDeath(void* cookie) {
    DeathWatches& w = deathWatches();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.byCookie.erase(reinterpret_cast<uintptr_t>(cookie));
}

void onServiceDied(void* cookie) {
    std::shared_ptr<ServiceLink::Shared> shared;
    uint64_t generation = 0;
    {
        DeathWatches& w = deathWatches();
        std::lock_guard<std::mutex> lock(w.mutex);
        auto found = w.byCookie.find(reinterpret_cast<uintptr_t>(cookie));
        if (found == w.byCookie.end())
            return;
        shared = found->second.first.lock();
        generation = found->second.second;
        w.byCookie.erase(found);
    }
    if (shared)
        shared->serviceGone(generation);
}

}  // namespace

ServiceLink::ServiceLink(std::string instance, std::chrono::milliseconds timeout, CallScope scope,
                         CallHook onCall)
    : mShared(std::make_shared<Shared>(std::move(instance), timeout, std::move(scope),
                                       std::move(onCall))) {
    mShared->recipient =
        ndk::ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient_new(onServiceDied));
}

ServiceLink::~ServiceLink() {
    Shared& s = *mShared;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.deathCookie != nullptr)
        forgetDeath(s.deathCookie);
    if (s.serviceBinder.get() != nullptr)
        AIBinder_unlinkToDeath(s.serviceBinder.get(), s.recipient.get(), s.deathCookie);
}

int32_t ServiceLink::connect(const std::shared_ptr<IAudioRemoteConnectCallback>& callback) {
    Shared& s = *mShared;
    const char* instance = s.instance.c_str();
    int32_t ret = kClientNoService;
    s.asClient([&] {
        const auto deadline = std::chrono::steady_clock::now() + s.timeout;
        ndk::SpAIBinder binder(AServiceManager_checkService(instance));
        while (binder.get() == nullptr) {
            if (std::chrono::steady_clock::now() >= deadline) {
                CLIENT_LOGE("service %s not found", instance);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            binder.set(AServiceManager_checkService(instance));
        }
        std::shared_ptr<IAudioRemoteConnect> service = IAudioRemoteConnect::fromBinder(binder);
        if (!service) {
            CLIENT_LOGE("%s is not an IAudioRemoteConnect", instance);
            return;
        }
        // The connection is recorded before it is watched, so that a death notice arriving at
        // once finds it and is not lost.
        uint64_t generation;
        void* cookie;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            generation = ++s.generation;
            cookie = watchDeath(mShared, generation);
            if (s.deathCookie != nullptr)
                forgetDeath(s.deathCookie);
            s.deathCookie = cookie;
            s.service = service;
            s.serviceBinder = binder;
            s.died = false;
        }
        if (AIBinder_linkToDeath(binder.get(), s.recipient.get(), cookie) != STATUS_OK) {
            s.serviceGone(generation);
            CLIENT_LOGE("%s died before the client could watch it", instance);
            return;
        }
        OptResult result;
        ndk::ScopedAStatus status = service->registerSessionCallback(callback, &result);
        if (!status.isOk()) {
            CLIENT_LOGE("registerSessionCallback: %s", status.getDescription().c_str());
            ret = kClientTransportFailed;
            return;
        }
        CLIENT_LOGI("registered with %s: ret %d", instance, result.ret);
        ret = result.ret;
    });
    return ret;
}

int32_t ServiceLink::post(int32_t keyCode, const std::string& text) {
    Shared& s = *mShared;
    std::shared_ptr<IAudioRemoteConnect> target;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        target = s.service;
    }
    if (!target)
        return kClientNoService;
    int32_t ret = kClientTransportFailed;
    s.asClient([&] {
        CallTimer timer(s.onCall, "postMsg", keyCode);
        OptResult result;
        if (target->postMsg(keyCode, text, &result).isOk())
            ret = result.ret;
    });
    return ret;
}

void ServiceLink::release() {
    std::lock_guard<std::mutex> lock(mShared->mutex);
    mShared->service.reset();
}

uint64_t ServiceLink::generation() const {
    std::lock_guard<std::mutex> lock(mShared->mutex);
    return mShared->generation;
}

bool ServiceLink::gone(uint64_t asked) const {
    std::lock_guard<std::mutex> lock(mShared->mutex);
    return asked != mShared->generation || mShared->died;
}

bool ServiceLink::serviceDied() const {
    std::lock_guard<std::mutex> lock(mShared->mutex);
    return mShared->died;
}

bool ServiceLink::waitForServiceDeath(std::chrono::steady_clock::time_point deadline) {
    Shared& s = *mShared;
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.deathChanged.wait_until(lock, deadline, [&s] { return s.died; });
}

}  // namespace audioremote
