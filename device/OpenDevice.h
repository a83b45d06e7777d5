// Keeps the open device alive across a call into one of its entry points.
#pragma once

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

}  // namespace VIR_AUDIO_REMOTE
