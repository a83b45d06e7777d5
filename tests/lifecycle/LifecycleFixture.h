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
#include "service/AudioRemoteConnect.h"
#include "service/DeviceSlot.h"

namespace ar_test {

using VIR_AUDIO_REMOTE::AudioRemoteConnect;
using VIR_AUDIO_REMOTE::IAudioRemoteConnect;

constexpr auto kWatchdog = std::chrono::seconds(5);
// How long a broken build gets to show a race before the test moves on. Only ever waited
// for an event that must not happen; the tests assert no timings.
constexpr auto kSettle = std::chrono::milliseconds(200);
constexpr const char* kInstance = "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/default";

using Line = std::pair<int, std::string>;  // priority, text

inline std::vector<Line> ServerLines(const host_log::LogCapture& log) {
    std::vector<Line> lines;
    for (const host_log::LogLine& line : log.lines()) {
        if (line.tag == "KORVA_AUDIO_SERVER") {
            lines.emplace_back(line.priority, line.text);
        }
    }
    return lines;
}

inline std::vector<std::string> Entries(const FakeDevice& device) {
    std::vector<std::string> entries;
    for (const DeviceCall& call : device.calls()) {
        entries.push_back(call.entry);
    }
    return entries;
}

// Polls until `condition` holds; false after `bound`.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = kWatchdog) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A deadlock cannot be unwound: report what was running and end the test process.
[[noreturn]] inline void Deadlocked(const std::string& what, const FakeDevice* device) {
    std::fprintf(stderr, "DEADLOCK: %s did not finish within the watchdog\n", what.c_str());
    if (device != nullptr) {
        std::fprintf(stderr, "device calls so far:");
        for (const std::string& entry : Entries(*device)) {
            std::fprintf(stderr, " %s", entry.c_str());
        }
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

// Work on a thread of its own; join() turns a hang into an aborted test.
template <typename Result>
class Async {
  public:
    Async(std::string what, std::function<Result()> work, const FakeDevice* device = nullptr)
        : mWhat(std::move(what)), mDevice(device) {
        std::packaged_task<Result()> task(std::move(work));
        mResult = task.get_future();
        mThread = std::thread(std::move(task));
    }
    ~Async() {
        if (mThread.joinable()) {
            join();
        }
    }
    Async(const Async&) = delete;
    Async& operator=(const Async&) = delete;

    bool done() const {
        return mResult.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    Result join() {
        if (mResult.wait_for(kWatchdog) != std::future_status::ready) {
            Deadlocked(mWhat, mDevice);
        }
        mThread.join();
        return mResult.get();
    }

  private:
    std::string mWhat;
    const FakeDevice* mDevice;
    std::future<Result> mResult;
    std::thread mThread;
};

// Runs `work` under the watchdog on another thread and returns its result.
template <typename Result>
Result Bounded(const std::string& what, std::function<Result()> work,
               const FakeDevice* device = nullptr) {
    return Async<Result>(what, std::move(work), device).join();
}

// Where a device hook waits until the test lets it go on.
class Gate {
  public:
    // Called by the hook; blocks until open() (the watchdog ends a forgotten gate).
    void pass() {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mArrived;
        mChanged.notify_all();
        if (!mChanged.wait_for(lock, kWatchdog, [this] { return mOpen; })) {
            Deadlocked("a gate that was never opened", nullptr);
        }
    }
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    int arrived() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mArrived;
    }
    bool waitArrived(int count = 1, std::chrono::milliseconds bound = kWatchdog) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, bound, [&] { return mArrived >= count; });
    }

  private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    int mArrived = 0;
    bool mOpen = false;
};

// Another thread can take and drop connectLock; a lock left held ends the test.
inline void ExpectConnectLockFree(const std::string& when) {
    Bounded<int>("taking connectLock " + when, [] {
        VIR_AUDIO_REMOTE::ThreadLock(0);
        VIR_AUDIO_REMOTE::ThreadUnLock(0);
        return 0;
    });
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

    // connectHwDev, read as the library's own code reads it.
    static audio_remote_hw_device* slot() { return VIR_AUDIO_REMOTE::CurrentDevice(); }

    host_log::LogCapture log;
    FakeDevice device;
    ndk::SpAIBinder service;
    std::shared_ptr<AudioRemoteConnect> object;
};

}  // namespace ar_test
