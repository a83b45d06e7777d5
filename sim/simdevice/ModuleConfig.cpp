/*
 * Keeps the process-wide session settings and buffer period behind one mutex and hands them out as
 * copies, so a change reaches sessions registered afterwards while running ones keep what they
 * started with.
 */
#include "ModuleConfig.h"

#include <mutex>

namespace simdevice {

namespace {
std::mutex gMutex;
sim_device_config gConfig = kDefaultConfig;
uint32_t gPeriodUs = 0;
}  // namespace

sim_device_config currentConfig() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gConfig;
}

void setConfig(const sim_device_config& config) {
    std::lock_guard<std::mutex> lock(gMutex);
    gConfig = config;
}

uint32_t currentPeriodUs() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gPeriodUs;
}

void setPeriodUs(uint32_t periodUs) {
    std::lock_guard<std::mutex> lock(gMutex);
    gPeriodUs = periodUs;
}

}  // namespace simdevice
