// The device slot: handlers count themselves in and out, so a teardown never pulls the device
// from under a postMsg handler that is inside one of its entry points.
#include "connection/DeviceSlot.h"

#include <condition_variable>
#include <cstring>

#include <android/log.h>

#include "LogTag.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/ConnectionLock.h"

namespace VIR_AUDIO_REMOTE {
namespace {

// Never destroyed, like connectLock: device threads may still leave a ScopedDeviceUse while
// the process exits.
struct DeviceSlot {
    std::mutex loadMutex;
    // Guards connectHwDev and users; held only for a few assignments, never across a call, so
    // taking it from any thread (holding connectLock or not) cannot deadlock.
    std::mutex mutex;
    std::condition_variable usersLeft;
    int users = 0;
};

DeviceSlot& Slot() {
    static DeviceSlot* slot = new DeviceSlot;
    return *slot;
}

// Uses held by this thread: a teardown never waits for itself.
thread_local int tUses = 0;

}  // namespace

ScopedDeviceUse::ScopedDeviceUse() {
    DeviceSlot& s = Slot();
    std::lock_guard<std::mutex> slot(s.mutex);
    mDevice = AudioRemoteConnect::connectHwDev;
    if (mDevice != nullptr) {
        ++s.users;
        ++tUses;
    }
}

ScopedDeviceUse::~ScopedDeviceUse() {
    if (mDevice == nullptr) {
        return;
    }
    DeviceSlot& s = Slot();
    {
        std::lock_guard<std::mutex> slot(s.mutex);
        --s.users;
        --tUses;
    }
    s.usersLeft.notify_all();
}

DeviceLoadGuard::DeviceLoadGuard() : mLock(Slot().loadMutex) {}

DeviceLoadGuard::~DeviceLoadGuard() = default;

audio_remote_hw_device* CurrentDevice() {
    DeviceSlot& s = Slot();
    std::lock_guard<std::mutex> slot(s.mutex);
    return AudioRemoteConnect::connectHwDev;
}

void PublishDevice(audio_remote_hw_device* dev) {
    DeviceSlot& s = Slot();
    std::lock_guard<std::mutex> slot(s.mutex);
    AudioRemoteConnect::connectHwDev = dev;
}

void TearDownDevice(bool deinitFirst, bool reportFailure) {
    // From here on upcalls return at once, so handlers inside the device can leave and a device
    // that joins its threads in deinit or close is not kept waiting by them.
    DeviceTeardownScope teardown;
    DeviceSlot& s = Slot();
    audio_remote_hw_device* dev = nullptr;
    {
        std::unique_lock<std::mutex> slot(s.mutex);
        dev = AudioRemoteConnect::connectHwDev;
        if (dev == nullptr) {
            return;
        }
        AudioRemoteConnect::connectHwDev = nullptr;
        s.usersLeft.wait(slot, [&s] { return s.users == tUses; });
    }
    if (deinitFirst) {
        dev->deinit(dev);
    }
    const int rc = dev->common.close(&dev->common);
    if (rc != 0 && reportFailure) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Error closing connect hw device %p: %s",
                            static_cast<void*>(dev), strerror(-rc));
    }
}

}  // namespace VIR_AUDIO_REMOTE
