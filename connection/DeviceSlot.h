// The device slot, connectHwDev: opening, publishing, using and closing the one device.
// Lock order: see service/ConnectionLock.h.
#pragma once

#include <android-base/thread_annotations.h>

#include "audio_remote_hw_device.h"
#include "connection/ConnectionLock.h"
#include "connection/Mutex.h"

namespace VIR_AUDIO_REMOTE {

// Serialises loads of the device with each other and with every close (DeviceLoadGuard).
Mutex& DeviceLoadMutex();
// Guards connectHwDev and the count of its users; held only for a few assignments, never across
// a call, so taking it from any thread (holding connectLock or not) cannot deadlock.
Mutex& DeviceSlotMutex();

// While an instance lives, the device it saw (connectHwDev at construction, possibly null) is
// not de-initialised or closed: a teardown waits for every user to leave first. A device that
// a teardown has already taken out of the slot is seen as null. Never blocks.
class ScopedDeviceUse {
  public:
    ScopedDeviceUse();
    ~ScopedDeviceUse();
    ScopedDeviceUse(const ScopedDeviceUse&) = delete;
    ScopedDeviceUse& operator=(const ScopedDeviceUse&) = delete;

    audio_remote_hw_device* get() const { return mDevice; }
    explicit operator bool() const { return mDevice != nullptr; }

  private:
    audio_remote_hw_device* mDevice;
};

// Serialises loads of the device with each other and with every close, so that two
// registrations open one device and a teardown never falls between a device's open and init.
// Not connectLock: init may make upcalls, which take connectLock.
class SCOPED_CAPABILITY DeviceLoadGuard {
  public:
    // connectLock ranks below: it is never held while the load lock is waited for.
    DeviceLoadGuard() ACQUIRE(DeviceLoadMutex()) EXCLUDES(ConnectLock())
        : mLock(DeviceLoadMutex()) {}
    ~DeviceLoadGuard() RELEASE() {}
    DeviceLoadGuard(const DeviceLoadGuard&) = delete;
    DeviceLoadGuard& operator=(const DeviceLoadGuard&) = delete;

  private:
    MutexLock mLock;
};

// connectHwDev, read under the slot lock.
audio_remote_hw_device* CurrentDevice() EXCLUDES(DeviceSlotMutex());

// The following need a DeviceLoadGuard held by the caller.

// Makes a freshly opened device the open one.
void PublishDevice(audio_remote_hw_device* dev) REQUIRES(DeviceLoadMutex());

// Takes the open device, if any, out of the slot, waits until no postMsg handler is inside it, then
// calls its deinit (when deinitFirst) and its close, all as a device teardown (upcalls return
// at once meanwhile). reportFailure: a failing close is logged with the device and its error.
void TearDownDevice(bool deinitFirst, bool reportFailure) REQUIRES(DeviceLoadMutex());

}  // namespace VIR_AUDIO_REMOTE
