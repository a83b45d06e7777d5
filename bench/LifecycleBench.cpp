// Bringing the device up with a registration, and down with the client's death.
#include <benchmark/benchmark.h>
#include <host/binder_host.h>

#include "BenchClient.h"
#include "BenchDevice.h"
#include "BenchWorld.h"
#include "connection/AudioRemoteConnect.h"

namespace ar_bench {
namespace {

using VIR_AUDIO_REMOTE::AudioRemoteConnect;

// The main client's registration keeps a device open: it unregisters, and a dying bench
// client then closes the device.
void Detach() {
    // A registration that was told 0 keeps the device open while its client lives, so the
    // main client lets go of its own first.
    mainClient().unregister();
    BenchClient leaving("bench-leaving");
    leaving.registerWith(serviceBinder());
    binder_host::killPeer(leaving.peer());
    binder_host::drainDeathNotifications();
}

void BM_RegisterWithLoad(benchmark::State& state) {
    LogMode log(state.range(0));
    Detach();
    for (auto _ : state) {
        state.PauseTiming();
        {
            BenchClient client("bench-register");
            state.ResumeTiming();
            const int32_t ret = client.registerWith(serviceBinder());
            state.PauseTiming();
            if (ret != 0) {
                state.SkipWithError("registration refused");
                break;
            }
            binder_host::killPeer(client.peer());
            binder_host::drainDeathNotifications();
        }
        if (AudioRemoteConnect::connectHwDev != nullptr) {
            state.SkipWithError("device still open after the client's death");
            break;
        }
        state.ResumeTiming();
    }
}

void BM_DeathWithTeardown(benchmark::State& state) {
    LogMode log(state.range(0));
    Detach();
    for (auto _ : state) {
        state.PauseTiming();
        {
            BenchClient client("bench-dying");
            if (client.registerWith(serviceBinder()) != 0) {
                state.SkipWithError("registration refused");
                break;
            }
            state.ResumeTiming();
            binder_host::killPeer(client.peer());
            binder_host::drainDeathNotifications();
            state.PauseTiming();
        }
        if (AudioRemoteConnect::connectHwDev != nullptr || openBenchDevices() != 0) {
            state.SkipWithError("device still open after the client's death");
            break;
        }
        state.ResumeTiming();
    }
}

// Every iteration makes a new peer, which the host keeps: a fixed count bounds that.
BENCHMARK(BM_RegisterWithLoad)->ArgName("log")->Arg(0)->Arg(1)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_DeathWithTeardown)->ArgName("log")->Arg(0)->Arg(1)->Iterations(1000)->UseRealTime();

}  // namespace
}  // namespace ar_bench
