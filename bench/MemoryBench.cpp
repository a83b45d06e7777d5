// One million upcalls must leave the resident size where the first thousand put it.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchWorld.h"
#include "Messages.h"
#include "audio_remote_hw_device.h"
#include "device/Upcalls.h"

namespace ar_bench {
namespace {

using namespace VIR_AUDIO_REMOTE;

// The seven upcalls in turn, so every path's allocations are in the count.
void Upcall(int64_t i, std::vector<uint8_t>& buffer) {
    const virtual_stream_data stream = streamOf(buffer);
    switch (i % 7) {
        case 0:
            benchmark::DoNotOptimize(OpenCtrlSessionCB(kDeviceId, kServiceId, kDeviceType));
            break;
        case 1:
            CloseCtrlSessionCB(kDeviceId, kServiceId, 7, kDeviceType);
            break;
        case 2:
            SetParameterCB(kDeviceId, kServiceId, 7, kDeviceType, {48000, 3, 1});
            break;
        case 3:
            benchmark::DoNotOptimize(OpenDataSessionCB(kDeviceId, kServiceId, kDeviceType));
            break;
        case 4:
            CloseDataSessionCB(kDeviceId, kServiceId, 7, kDeviceType);
            break;
        case 5:
            WriteStreamBufferCB(kDeviceId, kServiceId, 7, stream);
            break;
        default:
            benchmark::DoNotOptimize(ReadStreamBufferCB(kDeviceId, kServiceId, 7, stream));
            break;
    }
}

void BM_MillionUpcalls(benchmark::State& state) {
    constexpr int64_t kWarm = 1000;
    constexpr int64_t kTotal = 1000000;
    LogMode log(state.range(0));
    mainClient().setReadBytes(1920);
    mainClient().installAsConnection();
    std::vector<uint8_t> buffer(1920, 0x11);
    for (auto _ : state) {
        // Sampled on the way too, so a slow leak shows as a slope rather than one step.
        const int64_t marks[] = {kWarm, 10000, 100000, kTotal};
        const char* names[] = {"rss_1k_kib", "rss_10k_kib", "rss_100k_kib", "rss_end_kib"};
        // The first read of statm faults in the reading code itself; that must not count.
        resident();
        Resident first;
        Resident last;
        int64_t done = 0;
        for (size_t m = 0; m < 4; ++m) {
            for (; done < marks[m]; ++done) {
                Upcall(done, buffer);
            }
            last = resident();
            if (m == 0) {
                first = last;
            }
            state.counters[names[m]] = static_cast<double>(last.totalKiB);
        }
        // Code pages of the libraries come in as paths first run; what the process allocates
        // is the rest.
        state.counters["growth_kib"] =
            static_cast<double>(last.totalKiB) - static_cast<double>(first.totalKiB);
        state.counters["file_growth_kib"] =
            static_cast<double>(last.fileKiB) - static_cast<double>(first.fileKiB);
    }
    state.SetItemsProcessed(kTotal);
}

BENCHMARK(BM_MillionUpcalls)
    ->ArgName("log")
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ar_bench
