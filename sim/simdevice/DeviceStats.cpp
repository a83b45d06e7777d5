#include "DeviceStats.h"

#include <cerrno>
#include <cstdio>

#include <toolkit/Statistics.h>

namespace simdevice {

DeviceStats& DeviceStats::instance() {
    // Never destroyed: a session thread left running at exit may still report.
    static DeviceStats* stats = new DeviceStats();
    return *stats;
}

void DeviceStats::add(uint32_t sim_device_stats::*counter, uint32_t n) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCounts.*counter += n;
}

void DeviceStats::addBytes(uint64_t sim_device_stats::*counter, uint64_t n) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCounts.*counter += n;
}

void DeviceStats::addLatency(std::chrono::nanoseconds latency) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLatenciesNs.push_back(static_cast<uint64_t>(std::max<int64_t>(0, latency.count())));
}

void DeviceStats::sessionStarted() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCounts.sessions_started++;
    mCounts.sessions_running++;
}

void DeviceStats::sessionEnded(const std::string& failure) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mCounts.sessions_running > 0)
            mCounts.sessions_running--;
        if (failure.empty()) {
            mCounts.sessions_completed++;
        } else {
            mCounts.sessions_failed++;
            mLastFailure = failure;
        }
    }
    mIdle.notify_all();
}

int DeviceStats::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mMutex);
    bool idle = mIdle.wait_for(lock, timeout, [this] { return mCounts.sessions_running == 0; });
    return idle ? 0 : -ETIMEDOUT;
}

void DeviceStats::snapshot(sim_device_stats* out) const {
    std::vector<uint64_t> latencies;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        *out = mCounts;
        std::snprintf(out->last_failure, sizeof(out->last_failure), "%s", mLastFailure.c_str());
        latencies = mLatenciesNs;
    }
    out->upcalls = static_cast<uint32_t>(latencies.size());
    out->latency_p50_ns = toolkit::percentile(latencies, 0.50);
    out->latency_p99_ns = toolkit::percentile(latencies, 0.99);
    out->latency_max_ns = toolkit::percentile(latencies, 1.0);
}

void DeviceStats::reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    uint32_t running = mCounts.sessions_running;
    mCounts = sim_device_stats{};
    mCounts.sessions_running = running;  // still running; waitIdle must keep seeing them
    mLatenciesNs.clear();
    mLastFailure.clear();
}

}  // namespace simdevice
