// Streams at the device's pace: N device threads, each writing 1920 B every 10 ms on a phase of
// its own, as independent audio clocks do. A call that returns after its stream's next tick
// missed its deadline.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <toolkit/Statistics.h>

#include "BenchWorld.h"
#include "Messages.h"
#include "device/Upcalls.h"

namespace ar_bench {
namespace {

using namespace VIR_AUDIO_REMOTE;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPeriod{10};
// The run is cut into windows; the p99 row is the median of the windows' p99 values.
constexpr int kWindows = 5;

// AR_BENCH_CADENCE_SECONDS sets how long each stream count runs (10 s unless set).
double CadenceSeconds() {
    const char* setting = std::getenv("AR_BENCH_CADENCE_SECONDS");
    // atof gives 0 for text that is not a number, so such a setting, like zero or a negative one,
    // falls back to 10 seconds.
    const double seconds = setting != nullptr ? std::atof(setting) : 0;
    return seconds > 0 ? seconds : 10;
}

double Median(const std::vector<double>& values) {
    return toolkit::percentile(values, 0.50);
}

// Each stream thread writes to its own record, and the records are read after the join, so no lock
// is needed.
struct StreamRecord {
    std::vector<std::vector<double>> windows = std::vector<std::vector<double>>(kWindows);
    int64_t misses = 0;
};

void RunStream(int index, int64_t ticks, Clock::time_point start, StreamRecord& record) {
    std::vector<uint8_t> buffer(1920, static_cast<uint8_t>(index));
    const virtual_stream_data stream = streamOf(buffer);
    // The seed depends on the index alone, so a stream gets the same phase in every run. The phase
    // lies between 0 and 9999 µs, less than one period.
    std::mt19937 random(static_cast<uint32_t>(index) + 1);
    const auto phase =
        std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, 9999)(random));
    for (int64_t k = 0; k < ticks; ++k) {
        // Ticks are counted from start and not from the previous call, so a slow call does not
        // shift the later ones. With a phase of 3 ms, tick 2 falls at start + 23 ms. If that has
        // already passed, the sleep returns at once.
        const Clock::time_point tick = start + phase + k * kPeriod;
        std::this_thread::sleep_until(tick);
        const Clock::time_point begin = Clock::now();
        WriteStreamBufferCB(kDeviceId, kServiceId, 7, stream);
        const Clock::time_point end = Clock::now();
        // Spreads the ticks evenly over the windows: with 1000 ticks, k = 199 goes to window 0,
        // 200 to window 1 and 999 to window 4. As k stays below ticks, the index stays below
        // kWindows.
        record.windows[static_cast<size_t>(k * kWindows / ticks)].push_back(
            std::chrono::duration<double, std::micro>(end - begin).count());
        // Lateness is measured from the tick, so a late wake-up can cause a miss even though the
        // recorded latency, taken from begin, is short.
        if (end > tick + kPeriod) {
            ++record.misses;
        }
    }
}

void BM_Cadence(benchmark::State& state) {
    const int streams = static_cast<int>(state.range(0));
    // Seconds to ticks: 10 s is 10000 ms, which at 10 ms a tick makes 1000 calls per stream.
    const auto ticks = static_cast<int64_t>(CadenceSeconds() * 1000 / kPeriod.count());
    LogMode log(0);
    mainClient().installAsConnection();
    for (auto _ : state) {
        std::vector<StreamRecord> records(static_cast<size_t>(streams));
        // Every thread is running before the first tick.
        const Clock::time_point start = Clock::now() + std::chrono::milliseconds(50);
        std::vector<std::thread> threads;
        for (int i = 0; i < streams; ++i) {
            // The thread keeps a reference into records, which is sized beforehand and not resized
            // until every thread has been joined.
            threads.emplace_back(RunStream, i, ticks, start, std::ref(records[i]));
        }
        for (std::thread& thread : threads) {
            thread.join();
        }

        std::vector<double> p50s;
        std::vector<double> p99s;
        std::vector<double> all;
        int64_t misses = 0;
        for (int w = 0; w < kWindows; ++w) {
            // Pools the same window of all streams: 4 streams of 1000 ticks give 800 values.
            // Sorting comes first because percentileOfSorted relies on it.
            std::vector<double> window;
            for (const StreamRecord& record : records) {
                window.insert(window.end(), record.windows[w].begin(), record.windows[w].end());
            }
            std::sort(window.begin(), window.end());
            p50s.push_back(toolkit::percentileOfSorted(window, 0.50));
            p99s.push_back(toolkit::percentileOfSorted(window, 0.99));
            all.insert(all.end(), window.begin(), window.end());
        }
        for (const StreamRecord& record : records) {
            misses += record.misses;
        }
        // Manual time is given in seconds, so the microseconds are divided by 1e6. The row's time
        // is thus the median call latency, not the length of the run.
        state.SetIterationTime(Median(p50s) / 1e6);
        state.counters["p50_us"] = Median(p50s);
        state.counters["p99_us"] = Median(p99s);
        state.counters["p99_min_us"] = *std::min_element(p99s.begin(), p99s.end());
        state.counters["p99_max_us"] = *std::max_element(p99s.begin(), p99s.end());
        state.counters["max_us"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
        state.counters["misses"] = static_cast<double>(misses);
        state.counters["calls"] = static_cast<double>(all.size());
    }
}

// One iteration is already a complete timed run. Without the fixed count the library would repeat
// it to reach its minimum time.
BENCHMARK(BM_Cadence)
    ->ArgName("streams")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime();

}  // namespace
}  // namespace ar_bench
