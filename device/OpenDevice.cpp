// The device slot: users count themselves in and out, so a close never pulls the device from
// under a postMsg handler that is inside one of its entry points.
#include "device/OpenDevice.h"

#include <condition_variable>
#include <cstring>

#include <android/log.h>

#include "service/AudioRemoteConnect.h"
#include "service/ConnectionLock.h"

namespace VIR_AUDIO_REMOTE {
namespace {

constexpr const char* kLogTag = "KORVA_AUDIO_SERVER";

// Never destroyed, like connectLock: device threads may still leave a ScopedDeviceUse while
// the process exits.
struct DeviceSlot {
    std::mutex loadMutex;
    // Guards connectHwDev and the fields below; held only for a few assignments, never across
    // a call, so taking it from any thread (holding connectLock or not) cannot deadlock.
    std::mutex mutex;
    std::condition_variable deferredCloseDone;
    int users = 0;
    // Detached while in use; the last user closes it.
    audio_remote_hw_device* deferred = nullptr;
    bool deferredReportsFailure = false;
    bool deferredClosing = false;
};

DeviceSlot& Slot() {
    static DeviceSlot* slot = new DeviceSlot;
    return *slot;
}

void CloseDevice(audio_remote_hw_device* dev, bool reportFailure) {
    const int rc = dev->common.close(&dev->common);
    if (rc != 0 && reportFailure) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Error closing connect hw device %p: %s",
                            static_cast<void*>(dev), strerror(-rc));
    }
}

}  // namespace

ScopedDeviceUse::ScopedDeviceUse() {
    DeviceSlot& s = Slot();
    std::lock_guard<std::mutex> slot(s.mutex);
    mDevice = AudioRemoteConnect::connectHwDev;
    if (mDevice != nullptr) {
        ++s.users;
    }
}

ScopedDeviceUse::~ScopedDeviceUse() {
    if (mDevice == nullptr) {
        return;
    }
    DeviceSlot& s = Slot();
    audio_remote_hw_device* toClose = nullptr;
    bool reportFailure = false;
    {
        std::lock_guard<std::mutex> slot(s.mutex);
        if (--s.users == 0 && s.deferred != nullptr) {
            toClose = s.deferred;
            reportFailure = s.deferredReportsFailure;
            s.deferred = nullptr;
            s.deferredClosing = true;
        }
    }
    if (toClose == nullptr) {
        return;
    }
    // The last user closes without the load lock and without connectLock: this thread may be
    // a handler nested in an upcall that holds connectLock, so waiting for either here could
    // deadlock against a teardown. Loads wait for this close instead (WaitForDeferredClose).
    // An upcall the device makes from inside this close gets the no-callback answer.
    {
        DeviceTeardownScope teardown;
        CloseDevice(toClose, reportFailure);
    }
    std::lock_guard<std::mutex> slot(s.mutex);
    s.deferredClosing = false;
    s.deferredCloseDone.notify_all();
}

DeviceLoadGuard::DeviceLoadGuard() : mLock(Slot().loadMutex) {}

DeviceLoadGuard::~DeviceLoadGuard() = default;

audio_remote_hw_device* CurrentDevice() {
    DeviceSlot& s = Slot();
    std::lock_guard<std::mutex> slot(s.mutex);
    return AudioRemoteConnect::connectHwDev;
}

void WaitForDeferredClose() {
    DeviceSlot& s = Slot();
    std::unique_lock<std::mutex> slot(s.mutex);
    s.deferredCloseDone.wait(slot, [&s] { return s.deferred == nullptr && !s.deferredClosing; });
}

void PublishDevice(audio_remote_hw_device* dev) {
    DeviceSlot& s = Slot();
    std::lock_guard<std::mutex> slot(s.mutex);
    AudioRemoteConnect::connectHwDev = dev;
}

CloseOutcome CloseCurrentDevice(bool reportFailure) {
    audio_remote_hw_device* dev = nullptr;
    {
        DeviceSlot& s = Slot();
        std::lock_guard<std::mutex> slot(s.mutex);
        dev = AudioRemoteConnect::connectHwDev;
        if (dev == nullptr) {
            return CloseOutcome::kNoDevice;
        }
        AudioRemoteConnect::connectHwDev = nullptr;
        if (s.users > 0) {
            s.deferred = dev;
            s.deferredReportsFailure = reportFailure;
            return CloseOutcome::kDeferred;
        }
    }
    CloseDevice(dev, reportFailure);
    return CloseOutcome::kClosed;
}

}  // namespace VIR_AUDIO_REMOTE
