// Stream buffers through the client, alone and from several device threads back to back.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <toolkit/Statistics.h>

#include "BenchWorld.h"
#include "Messages.h"
#include "audio_remote_hw_device.h"
#include "device/Upcalls.h"

namespace ar_bench {
namespace {

using namespace VIR_AUDIO_REMOTE;
using Clock = std::chrono::steady_clock;

void BM_WriteStream(benchmark::State& state) {
    LogMode log(state.range(1));
    mainClient().installAsConnection();
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x11);
    // The record points into `buffer`, which must outlive the loop and not be resized.
    const virtual_stream_data stream = streamOf(buffer);
    for (auto _ : state) {
        WriteStreamBufferCB(kDeviceId, kServiceId, 7, stream);
    }
    // Iterations times size lets the library report bytes per second: 100 calls of 1920 bytes
    // count as 192000.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ReadStream(benchmark::State& state) {
    LogMode log(state.range(1));
    // The client is told to answer with exactly the size asked for, so that the check in the loop
    // can demand a full read.
    mainClient().setReadBytes(static_cast<size_t>(state.range(0)));
    mainClient().installAsConnection();
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
    const virtual_stream_data stream = streamOf(buffer);
    for (auto _ : state) {
        if (ReadStreamBufferCB(kDeviceId, kServiceId, 7, stream) != state.range(0)) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Every thread writes back to back; each call's latency is kept so the tail shows how long a
// call waits for the others to leave connectLock.
void BM_StreamThreads(benchmark::State& state) {
    constexpr int kCallsPerThread = 5000;
    constexpr size_t kBytes = 1920;
    const int threads = static_cast<int>(state.range(0));
    LogMode log(state.range(1));
    mainClient().installAsConnection();

    for (auto _ : state) {
        // One list per thread, all made before any thread starts: each worker writes only its own,
        // so no lock disturbs the timings, and the outer vector never moves under them.
        std::vector<std::vector<double>> latencies(threads);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                std::vector<uint8_t> buffer(kBytes, static_cast<uint8_t>(t));
                const virtual_stream_data stream = streamOf(buffer);
                std::vector<double>& mine = latencies[t];
                // Reserved before the thread reports ready, so no push_back reallocates during the
                // measured calls.
                mine.reserve(kCallsPerThread);
                ready.fetch_add(1);
                // Workers hold here until all have started; otherwise the first would run some of
                // its calls without any contention.
                while (!go.load(std::memory_order_acquire)) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < kCallsPerThread; ++i) {
                    const Clock::time_point start = Clock::now();
                    WriteStreamBufferCB(kDeviceId, kServiceId, 7, stream);
                    mine.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
            });
        }
        while (ready.load() < threads) {
            std::this_thread::yield();
        }
        // Read before the gate opens, so no call can begin ahead of the clock. Thread creation and
        // buffer setup stay outside the wall time.
        const Clock::time_point start = Clock::now();
        go.store(true, std::memory_order_release);
        for (std::thread& worker : workers) {
            worker.join();
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();

        // The workers are joined, so their lists can be read without locks. They are merged and
        // sorted because the percentiles need sorted input and the maximum is taken from the end.
        std::vector<double> all;
        for (const std::vector<double>& mine : latencies) {
            all.insert(all.end(), mine.begin(), mine.end());
        }
        std::sort(all.begin(), all.end());
        // Reported time: wall time per completed call, i.e. the throughput of the whole set.
        state.SetIterationTime(wall / static_cast<double>(all.size()));
        state.counters["p50_us"] = toolkit::percentileOfSorted(all, 0.50);
        state.counters["p99_us"] = toolkit::percentileOfSorted(all, 0.99);
        state.counters["max_us"] = all.empty() ? 0 : all.back();
        state.counters["calls"] = static_cast<double>(all.size());
    }
}

// Makes four runs: each of the three sizes with log 0, then the smallest, 1920 bytes, with log 1.
// The order of the names must match range(0) and range(1) in the benchmarks.
void SizesAndLogModes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"bytes", "log"})->UseRealTime();
    for (int64_t bytes : streamSizes()) {
        bench->Args({bytes, 0});
    }
    // Printing every line adds the same few lines whatever the size.
    bench->Args({streamSizes().front(), 1});
}

BENCHMARK(BM_WriteStream)->Apply(SizesAndLogModes);
BENCHMARK(BM_ReadStream)->Apply(SizesAndLogModes);
// One iteration is already 5000 calls per thread, so 5000, 10000 and 20000 calls for 1, 2 and 4
// threads. Manual time makes the library take the value given to SetIterationTime: 20000 calls in
// 0.5 s show as 25 us.
BENCHMARK(BM_StreamThreads)
    ->ArgNames({"threads", "log"})
    ->ArgsProduct({{1, 2, 4}, {0}})
    ->Iterations(1)
    ->UseManualTime();

}  // namespace
}  // namespace ar_bench
