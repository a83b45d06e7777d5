// postMsg from the client: proxy, parcel, stub, parse, handler, device entry point, reply.
#include <benchmark/benchmark.h>

#include "BenchWorld.h"
#include "Messages.h"

namespace ar_bench {
namespace {

void BM_PostMsg(benchmark::State& state) {
    const PostCase& post = postCases()[static_cast<size_t>(state.range(0))];
    LogMode log(state.range(1));
    if (!registerMainClient()) {
        state.SkipWithError("registration refused");
        return;
    }
    for (auto _ : state) {
        if (mainClient().post(post.keyCode, post.text) != post.expected) {
            state.SkipWithError("unexpected postMsg result");
            break;
        }
    }
}

void CasesAndLogModes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"case", "log"})->UseRealTime();
    for (size_t i = 0; i < postCases().size(); ++i) {
        bench->Args({static_cast<int64_t>(i), 0});
        // Printing every line is timed on the first case only; the others add the same lines.
        if (i == 0) {
            bench->Args({static_cast<int64_t>(i), 1});
        }
    }
}

BENCHMARK(BM_PostMsg)->Apply(CasesAndLogModes);

}  // namespace
}  // namespace ar_bench
