// What the device saw, kept for the whole life of the module so that a run can read it after
// the library has closed the device. Counts and a fixed histogram only: a host that serves for
// weeks and never resets keeps no more than one that ran once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <simdevice/sim_device.h>

#include "LatencyHistogram.h"

namespace simdevice {

class DeviceStats {
  public:
    static DeviceStats& instance();

    void add(uint32_t sim_device_stats::*counter, uint32_t n = 1);
    void addBytes(uint64_t sim_device_stats::*counter, uint64_t n);
    void addLatency(std::chrono::nanoseconds latency);

    void sessionStarted();
    // failure: empty when the session ran the whole road.
    void sessionEnded(const std::string& failure);
    // 0 once no session runs, -ETIMEDOUT otherwise.
    int waitIdle(std::chrono::milliseconds timeout);

    void snapshot(sim_device_stats* out) const;
    void reset();

  private:
    DeviceStats() = default;

    mutable std::mutex mMutex;
    std::condition_variable mIdle;
    sim_device_stats mCounts{};
    LatencyHistogram mLatencies;
    std::string mLastFailure;
};

}  // namespace simdevice
