// The one watcher of the device's events, if any; reports cost nothing while nobody watches.
#pragma once

#include <chrono>
#include <cstdint>

#include <simdevice/sim_device.h>

namespace simdevice {

void setObserver(sim_device_observer observer, void* context);

struct EventFields {
    const char* serviceId = "";
    int32_t buffer = -1;
    int32_t result = 0;
    int32_t matched = 0;
};

void reportUpcall(const char* name, std::chrono::steady_clock::time_point begin,
                  std::chrono::steady_clock::time_point end, const EventFields& fields);
void reportStep(const char* name, const char* serviceId);
void reportEntry(const char* name, std::chrono::steady_clock::time_point begin,
                 std::chrono::steady_clock::time_point end);

}  // namespace simdevice
