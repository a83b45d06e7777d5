// What the device saw, kept for the whole life of the module so that a run can read it after
// the library has closed the device.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <simdevice/sim_device.h>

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
    std::vector<uint64_t> mLatenciesNs;
    std::string mLastFailure;
};

}  // namespace simdevice
