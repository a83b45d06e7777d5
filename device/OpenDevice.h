// Who may use, load and close the open device (connectHwDev).
//
// Lock order, outermost first: DeviceLoadGuard, connectLock, then the slot lock inside
// OpenDevice.cpp. The slot lock is never held across a call; connectLock is never held while
// waiting for the load lock, so a device that calls an upcall from inside init (upcalls take
// connectLock) cannot deadlock against a teardown that waits for the load to finish.
#pragma once

#include <mutex>

#include "audio_remote_hw_device.h"

namespace VIR_AUDIO_REMOTE {

// While an instance lives, the device it saw (connectHwDev at construction, possibly null)
// is not closed: a close requested meanwhile detaches the device from connectHwDev at once
// and is carried out when the last user leaves. Never blocks; holds no lock across calls.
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
// Not connectLock: init may call upcalls, which take connectLock.
class DeviceLoadGuard {
  public:
    DeviceLoadGuard();
    ~DeviceLoadGuard();
    DeviceLoadGuard(const DeviceLoadGuard&) = delete;
    DeviceLoadGuard& operator=(const DeviceLoadGuard&) = delete;

  private:
    std::unique_lock<std::mutex> mLock;
};

// connectHwDev, read under the slot lock.
audio_remote_hw_device* CurrentDevice();

// The following need a DeviceLoadGuard held by the caller.

// Waits until a device whose close was left to its last user has been closed, so that the
// module never sees a new open before the previous device's close.
void WaitForDeferredClose();
// Makes a freshly opened device the open one.
void PublishDevice(audio_remote_hw_device* dev);

enum class CloseOutcome { kNoDevice, kClosed, kDeferred };
// Detaches connectHwDev and closes it now if nobody is using it, otherwise leaves the close to
// the last user. reportFailure: a failing close is logged with the device and its error text.
CloseOutcome CloseCurrentDevice(bool reportFailure);

}  // namespace VIR_AUDIO_REMOTE
