// The device slot: handlers count themselves in and out, so a teardown never pulls the device
// from under a postMsg handler that is inside one of its entry points.
#include "connection/DeviceSlot.h"

#include <condition_variable>
#include <cstring>

#include <android/log.h>

#include "LogTag.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/ConnectionLock.h"
#include "connection/SwitchPoints.h"

namespace VIR_AUDIO_REMOTE {
namespace {

// Never destroyed, like connectLock: device threads may still leave a ScopedDeviceUse while
// the process exits.
struct DeviceSlot {
    Mutex loadMutex;
    Mutex mutex;
    std::condition_variable usersLeft;
    int users GUARDED_BY(DeviceSlotMutex()) = 0;
};

DeviceSlot& Slot() {
    static DeviceSlot* slot = new DeviceSlot;
    return *slot;
}

// Uses held by this thread: a teardown never waits for itself.
thread_local int tUses = 0;

}  // namespace

Mutex& DeviceLoadMutex() {
    return Slot().loadMutex;
}

Mutex& DeviceSlotMutex() {
    return Slot().mutex;
}

ScopedDeviceUse::ScopedDeviceUse() {
    DeviceSlot& s = Slot();
    MutexLock slot(DeviceSlotMutex());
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
        MutexLock slot(DeviceSlotMutex());
        --s.users;
        --tUses;
    }
    switch_point::Notified(&s.usersLeft);
    s.usersLeft.notify_all();
}

audio_remote_hw_device* CurrentDevice() {
    MutexLock slot(DeviceSlotMutex());
    return AudioRemoteConnect::connectHwDev;
}

void PublishDevice(audio_remote_hw_device* dev) {
    MutexLock slot(DeviceSlotMutex());
    AudioRemoteConnect::connectHwDev = dev;
}

void TearDownDevice(bool deinitFirst, bool reportFailure) {
    // From here on upcalls return at once, so handlers inside the device can leave and a device
    // that joins its threads in deinit or close is not kept waiting by them.
    DeviceTeardownScope teardown;
    DeviceSlot& s = Slot();
    audio_remote_hw_device* dev = nullptr;
    {
        MutexLock slot(DeviceSlotMutex());
        dev = AudioRemoteConnect::connectHwDev;
        if (dev == nullptr) {
            return;
        }
        AudioRemoteConnect::connectHwDev = nullptr;
        while (s.users != tUses) {
            slot.wait(s.usersLeft);
        }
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
