// Stream buffers through the client, alone and from several device threads back to back.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "BackToBack.h"
#include "BenchWorld.h"
#include "Messages.h"
#include "audio_remote_hw_device.h"
#include "device/Upcalls.h"

namespace ar_bench {
namespace {

using namespace VIR_AUDIO_REMOTE;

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

// Every thread writes back to back; the tail shows how long a call waits for the others to
// leave connectLock.
void BM_StreamThreads(benchmark::State& state) {
    LogMode log(state.range(1));
    mainClient().installAsConnection();
    RunBackToBack(state, static_cast<int>(state.range(0)), [](int thread) {
        return [buffer = std::vector<uint8_t>(kBackToBackBytes,
                                              static_cast<uint8_t>(thread))]() mutable {
            WriteStreamBufferCB(kDeviceId, kServiceId, 7, streamOf(buffer));
        };
    });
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
