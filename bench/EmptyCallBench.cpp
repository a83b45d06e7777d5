// The transport alone: a call to a binder of the client's peer, whose stub does nothing, carrying
// nothing or a stream buffer's bytes. Beside the stream rows, these show how much of a buffer's
// cost is the transport's and how much the library's and the generated code's.
#include <cstdint>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <benchmark/benchmark.h>
#include <host/binder_host.h>

#include "BenchWorld.h"
#include "Messages.h"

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

// The bytes go in as the generated code writes a byte array; the stub leaves them unread, so
// the row holds no copy but the transport's.
void BM_TransportCall(benchmark::State& state) {
    AIBinder* binder = EmptyBinder();
    const std::vector<int8_t> bytes(static_cast<size_t>(state.range(0)), 0x11);
    for (auto _ : state) {
        AParcel* in = nullptr;
        AParcel* out = nullptr;
        binder_status_t status = AIBinder_prepareTransaction(binder, &in);
        if (status == STATUS_OK) {
            status = AParcel_writeByteArray(in, bytes.data(), static_cast<int32_t>(bytes.size()));
        }
        if (status == STATUS_OK) {
            status = AIBinder_transact(binder, FIRST_CALL_TRANSACTION, &in, &out, 0);
        }
        AParcel_delete(in);
        AParcel_delete(out);
        if (status != STATUS_OK) {
            state.SkipWithError("call failed");
            break;
        }
    }
}

BENCHMARK(BM_EmptyCall)->UseRealTime();
BENCHMARK(BM_TransportCall)->Apply(streamSizeArgs)->UseRealTime();

}  // namespace
}  // namespace ar_bench
