// Several threads making calls back to back, each call's latency kept: the tail shows how long
// a call waits for the others.
#pragma once

#include <cstddef>
#include <functional>

#include <benchmark/benchmark.h>

namespace ar_bench {

// Runs `threads` threads that each make kBackToBackCalls calls of what makeCall(thread) returns,
// all starting at once. Reports the wall time per completed call (the throughput of the whole
// set) and the counters p50_us, p99_us, max_us and calls over every call's latency.
constexpr int kBackToBackCalls = 5000;
// What each call carries: a stream buffer of 10 ms.
constexpr size_t kBackToBackBytes = 1920;
void RunBackToBack(benchmark::State& state, int threads,
                   const std::function<std::function<void()>(int thread)>& makeCall);

}  // namespace ar_bench
