// The five session upcalls, each a full round trip to the client through proxy, parcel and stub.
#include <benchmark/benchmark.h>

#include "BenchWorld.h"
#include "audio_remote_hw_device.h"
#include "device/Upcalls.h"

namespace ar_bench {
namespace {

using namespace VIR_AUDIO_REMOTE;

void BM_Upcall_OpenCtrlSession(benchmark::State& state) {
    LogMode log(state.range(0));
    mainClient().installAsConnection();
    for (auto _ : state) {
        // A negative id ends the run with an error, so a failed call is not reported as a timing.
        const int sessionId = OpenCtrlSessionCB(kDeviceId, kServiceId, kDeviceType);
        if (sessionId < 0) {
            state.SkipWithError("open control session failed");
            break;
        }
    }
}

void BM_Upcall_OpenDataSession(benchmark::State& state) {
    LogMode log(state.range(0));
    mainClient().installAsConnection();
    for (auto _ : state) {
        // Sessions opened here are not closed between iterations; each pass times the open alone.
        const int sessionId = OpenDataSessionCB(kDeviceId, kServiceId, kDeviceType);
        if (sessionId < 0) {
            state.SkipWithError("open data session failed");
            break;
        }
    }
}

void BM_Upcall_CloseCtrlSession(benchmark::State& state) {
    LogMode log(state.range(0));
    mainClient().installAsConnection();
    for (auto _ : state) {
        // The id is a fixed 7 and no open comes before it, so the row holds the cost of the close
        // alone.
        CloseCtrlSessionCB(kDeviceId, kServiceId, 7, kDeviceType);
    }
}

void BM_Upcall_CloseDataSession(benchmark::State& state) {
    LogMode log(state.range(0));
    mainClient().installAsConnection();
    for (auto _ : state) {
        CloseDataSessionCB(kDeviceId, kServiceId, 7, kDeviceType);
    }
}

void BM_Upcall_SetParameter(benchmark::State& state) {
    LogMode log(state.range(0));
    mainClient().installAsConnection();
    // Built once outside the loop, so that only the upcall is timed.
    const audio_parameter_profile profile{48000, 3, 1};
    for (auto _ : state) {
        SetParameterCB(kDeviceId, kServiceId, 7, kDeviceType, profile);
    }
}

// Gives each upcall two runs, log 0 and log 1, which the benchmark reads back as range(0). Real
// time is used because the caller waits while the client answers on another thread, and the
// caller's CPU time would leave that wait out.
void LogModes(benchmark::internal::Benchmark* bench) {
    bench->ArgName("log")->Arg(0)->Arg(1)->UseRealTime();
}

BENCHMARK(BM_Upcall_OpenCtrlSession)->Apply(LogModes);
BENCHMARK(BM_Upcall_CloseCtrlSession)->Apply(LogModes);
BENCHMARK(BM_Upcall_SetParameter)->Apply(LogModes);
BENCHMARK(BM_Upcall_OpenDataSession)->Apply(LogModes);
BENCHMARK(BM_Upcall_CloseDataSession)->Apply(LogModes);

}  // namespace
}  // namespace ar_bench
