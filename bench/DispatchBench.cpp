// postMsg from the client: proxy, parcel, stub, parse, handler, device entry point, reply.
#include <benchmark/benchmark.h>

#include "BenchWorld.h"
#include "Messages.h"

namespace ar_bench {
namespace {

// Key code 40005 unregisters nothing the bench relies on, and 40004 registers a session with a
// device that always accepts, so every case can repeat.
void BM_PostMsg(benchmark::State& state) {
    const PostCase post = postCase(static_cast<int32_t>(state.range(0)));
    LogMode log(state.range(1));
    if (!registerMainClient()) {
        state.SkipWithError("registration refused");
        return;
    }
    const int32_t expected = state.range(0) == 0 ? -9 : 0;
    for (auto _ : state) {
        if (mainClient().post(post.keyCode, post.text) != expected) {
            state.SkipWithError("unexpected postMsg result");
            break;
        }
    }
}

void KeysAndLogModes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"key", "log"})->UseRealTime();
    for (int32_t key : postKeys()) {
        for (int64_t log : {0, 1}) {
            bench->Args({key, log});
        }
    }
}

BENCHMARK(BM_PostMsg)->Apply(KeysAndLogModes);

}  // namespace
}  // namespace ar_bench
