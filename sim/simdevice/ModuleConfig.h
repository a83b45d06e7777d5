// How the module sizes the sessions it runs; set through the module record's configure.
#pragma once

#include <simdevice/sim_device.h>

namespace simdevice {

// 1 s of audio, and a generous wait for each result so that slow (sanitized) runs pass.
constexpr sim_device_config kDefaultConfig{100, 5000};

sim_device_config currentConfig();
void setConfig(const sim_device_config& config);

// Microseconds between buffers; 0: back to back.
uint32_t currentPeriodUs();
void setPeriodUs(uint32_t periodUs);

}  // namespace simdevice
