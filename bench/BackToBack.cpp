/*
 * Times one callable from several threads at once and turns the latencies into a manual iteration
 * time and percentile counters. In each benchmark iteration, new workers build their callables,
 * count themselves in `ready` and wait on `go`. The launching thread releases them together, joins
 * them and only then merges their results.
 */
#include "BackToBack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <toolkit/Statistics.h>

namespace ar_bench {

void RunBackToBack(benchmark::State& state, int threads,
                   const std::function<std::function<void()>(int thread)>& makeCall) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // Sized before any worker starts, so each thread appends to its own vector without a lock.
        std::vector<std::vector<double>> latencies(threads);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const std::function<void()> call = makeCall(t);
                std::vector<double>& mine = latencies[t];
                mine.reserve(kBackToBackCalls);
                ready.fetch_add(1);
                while (!go.load(std::memory_order_acquire)) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < kBackToBackCalls; ++i) {
                    const Clock::time_point start = Clock::now();
                    call();
                    mine.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
            });
        }
        while (ready.load() < threads) {
            std::this_thread::yield();
        }
        // Read before `go` is set, so no call can start ahead of the clock.
        const Clock::time_point start = Clock::now();
        go.store(true, std::memory_order_release);
        for (std::thread& worker : workers) {
            worker.join();
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();

        std::vector<double> all;
        for (const std::vector<double>& mine : latencies) {
            all.insert(all.end(), mine.begin(), mine.end());
        }
        std::sort(all.begin(), all.end());
        // Wall time per call, not mean latency: 4 threads finishing 20000 calls in 2 s give 100
        // us, though each thread spends about 400 us per call.
        state.SetIterationTime(wall / static_cast<double>(all.size()));
        state.counters["p50_us"] = toolkit::percentileOfSorted(all, 0.50);
        state.counters["p99_us"] = toolkit::percentileOfSorted(all, 0.99);
        state.counters["max_us"] = all.empty() ? 0 : all.back();
        state.counters["calls"] = static_cast<double>(all.size());
    }
}

}  // namespace ar_bench
