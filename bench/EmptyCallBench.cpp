// The transport alone: a call that carries nothing to a binder of the client's peer, whose
// stub does nothing.
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <benchmark/benchmark.h>
#include <host/binder_host.h>

#include "BenchWorld.h"

namespace ar_bench {
namespace {

void* OnCreate(void* args) {
    return args;
}
void OnDestroy(void*) {}
binder_status_t OnTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_OK;
}

// Never released: made once, in the main client's peer.
AIBinder* EmptyBinder() {
    static AIBinder* binder = [] {
        const AIBinder_Class* clazz =
            AIBinder_Class_define("ar.bench.IEmpty", OnCreate, OnDestroy, OnTransact);
        binder_host::PeerScope scope(mainClient().peer());
        return AIBinder_new(clazz, nullptr);
    }();
    return binder;
}

void BM_EmptyCall(benchmark::State& state) {
    AIBinder* binder = EmptyBinder();
    for (auto _ : state) {
        AParcel* in = nullptr;
        AParcel* out = nullptr;
        binder_status_t status = AIBinder_prepareTransaction(binder, &in);
        if (status == STATUS_OK) {
            status = AIBinder_transact(binder, FIRST_CALL_TRANSACTION, &in, &out, 0);
        }
        AParcel_delete(out);
        if (status != STATUS_OK) {
            state.SkipWithError("empty call failed");
            break;
        }
    }
}

BENCHMARK(BM_EmptyCall)->UseRealTime();

}  // namespace
}  // namespace ar_bench
