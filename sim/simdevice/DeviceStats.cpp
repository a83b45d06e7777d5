/*
 * Gathers counters, latencies and session outcomes in one process-wide object and copies them out
 * on request. Sessions report their start and end, which moves the running count that waitIdle
 * waits on. One mutex guards the state, so a snapshot shows a single moment.
 */
#include "DeviceStats.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace simdevice {

DeviceStats& DeviceStats::instance() {
    // Never destroyed: a session thread left running at exit may still report.
    static DeviceStats* stats = new DeviceStats();
    return *stats;
}

// The member pointer names the counter, so one locked function serves any uint32_t field.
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
    // A negative duration becomes 0; cast to unsigned as it is, it would turn into a huge latency.
    mLatencies.add(static_cast<uint64_t>(std::max<int64_t>(0, latency.count())));
}

void DeviceStats::sessionStarted() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCounts.sessions_started++;
    mCounts.sessions_running++;
}

void DeviceStats::sessionEnded(const std::string& failure) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Without this test, an end with no counted start would wrap the unsigned count, and
        // waitIdle would not see 0.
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
    // The condition is tested before the first wait, so an idle device returns at once.
    bool idle = mIdle.wait_for(lock, timeout, [this] { return mCounts.sessions_running == 0; });
    return idle ? 0 : -ETIMEDOUT;
}

void DeviceStats::snapshot(sim_device_stats* out) const {
    std::lock_guard<std::mutex> lock(mMutex);
    *out = mCounts;
    std::snprintf(out->last_failure, sizeof(out->last_failure), "%s", mLastFailure.c_str());
    // The latency figures and the upcall count are worked out from the histogram here, overwriting
    // what came with the copy of mCounts.
    out->upcalls = static_cast<uint32_t>(mLatencies.count());
    out->latency_p50_ns = mLatencies.percentile(0.50);
    out->latency_p99_ns = mLatencies.percentile(0.99);
    out->latency_max_ns = mLatencies.max();
}

void DeviceStats::reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    uint32_t running = mCounts.sessions_running;
    mCounts = sim_device_stats{};
    mCounts.sessions_running = running;  // still running; waitIdle must keep seeing them
    mLatencies.clear();
    mLastFailure.clear();
}

}  // namespace simdevice
