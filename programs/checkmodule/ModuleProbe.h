// The module file and its records, looked at directly: loaded the way the library loads it,
// opened once with the device name and once with a wrong one, and closed again.
#pragma once

#include <chrono>
#include <string>

#include <hardware/hardware.h>

#include "Channel.h"

namespace checkmodule {

// Reports the module record, open and device record checks. Returns the module when the
// library can be let loose on it, or null with the reason already reported. Each open and the
// close are announced on `channel` with `limit`, as the library's calls are.
const hw_module_t* probeModule(const std::string& path, const Channel& channel,
                               std::chrono::milliseconds limit);

}  // namespace checkmodule
