// Loading the device for a registration, which needs to know whether it opened the device.
#pragma once

namespace VIR_AUDIO_REMOTE {

// loadConnectHwDev, telling whether this call opened and initialised the device (false when it
// was open already or on failure).
int LoadDevice(bool& openedHere);

}  // namespace VIR_AUDIO_REMOTE
