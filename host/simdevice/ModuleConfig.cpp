/*
 * Holds one process-wide device configuration, kDefaultConfig at first, and copies it in and out
 * whole under a mutex.
 */
#include "ModuleConfig.h"

#include <mutex>

namespace simdevice {

namespace {
std::mutex gMutex;
sim_device_config gConfig = kDefaultConfig;
}  // namespace

sim_device_config currentConfig() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gConfig;
}

void setConfig(const sim_device_config& config) {
    std::lock_guard<std::mutex> lock(gMutex);
    gConfig = config;
}

}  // namespace simdevice
