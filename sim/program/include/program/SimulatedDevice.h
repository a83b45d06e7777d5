// The simulated device's controls, when the module the host loader finds is ours.
#pragma once

#include <simdevice/sim_device.h>

namespace arhost {

// Null when the audio.r_connect module found is another one (a real device, say).
const sim_device_module* findSimulatedDevice();

}  // namespace arhost
