// A published service with a fake device behind it, and the means to drive races without
// letting a deadlock hang the run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>
#include <host/log_capture.h>

#include "FakeClient.h"
#include "FakeDevice.h"
#include "LockProbes.h"
#include "ServerLog.h"
#include "ServiceInstance.h"
#include "Waits.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/DeviceSlot.h"

namespace ar_test {

using VIR_AUDIO_REMOTE::AudioRemoteConnect;
using VIR_AUDIO_REMOTE::IAudioRemoteConnect;

constexpr const char* kInstance = VIR_AUDIO_REMOTE::kServiceInstance;

inline std::vector<std::string> Entries(const FakeDevice& device) {
    std::vector<std::string> entries;
    for (const DeviceCall& call : device.calls()) {
        entries.push_back(call.entry);
    }
    return entries;
}

// What the device saw, printed before a hang ends the test program.
inline std::function<void()> Report(const FakeDevice& device) {
    return [&device] {
        std::fprintf(stderr, "device calls so far:");
        for (const std::string& entry : Entries(device)) {
            std::fprintf(stderr, " %s", entry.c_str());
        }
        std::fprintf(stderr, "\n");
    };
}

inline std::shared_ptr<IAudioRemoteConnectCallback> StoredCallback() {
    VIR_AUDIO_REMOTE::ThreadLock(0);
    std::shared_ptr<IAudioRemoteConnectCallback> callback = AudioRemoteConnect::connectDevInterface;
    VIR_AUDIO_REMOTE::ThreadUnLock(0);
    return callback;
}

inline void StoreCallback(std::shared_ptr<IAudioRemoteConnectCallback> callback) {
    VIR_AUDIO_REMOTE::ThreadLock(0);
    AudioRemoteConnect::connectDevInterface = std::move(callback);
    VIR_AUDIO_REMOTE::ThreadUnLock(0);
}

// The stored callback is this client's (compared by binder: the service holds a proxy).
inline bool Stores(FakeClient& client) {
    std::shared_ptr<IAudioRemoteConnectCallback> callback = StoredCallback();
    return callback != nullptr && callback->asBinder().get() == client.binder().get();
}

// The service as the host program publishes it, and a device module for it to load.
class LifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateIAudioRemoteConnectDefault();
        service = ndk::SpAIBinder(AServiceManager_checkService(kInstance));
        ASSERT_NE(service.get(), nullptr);
        object =
            std::static_pointer_cast<AudioRemoteConnect>(IAudioRemoteConnect::fromBinder(service));
        ASSERT_NE(object, nullptr);
        log.clear();
    }
    // A death notice still queued would reach the fakes after they are gone.
    void TearDown() override { binder_host::drainDeathNotifications(); }

    // Waits, under the watchdog, until every death notice queued so far has been handled.
    void DrainDeaths(const std::string& what = "death handling") {
        EXPECT_TRUE(Bounded<bool>(
            what, [] { return binder_host::drainDeathNotifications(); }, Report(device)))
            << what;
    }

    // connectHwDev, read as the library's own code reads it.
    static audio_remote_hw_device* slot() { return VIR_AUDIO_REMOTE::CurrentDevice(); }

    host_log::LogCapture log;
    FakeDevice device;
    ndk::SpAIBinder service;
    std::shared_ptr<AudioRemoteConnect> object;
};

}  // namespace ar_test
