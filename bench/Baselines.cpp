// The least work each path cannot avoid, measured in the same run as the path: the bare round
// trip carrying the same bytes, plus the path's JSON work done the lean way. The codec rows set
// the library's JSON work beside the lean one alone.
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BackToBack.h"
#include "Codecs.h"
#include "Messages.h"
#include "RawRoundTrip.h"

namespace ar_bench {
namespace {

// The benchmark argument at position arg picks the codec: 0 gives the lean one, any other value
// the library's. Codecs() below registers just 0 and 1 there, under the name "impl".
const Codec& CodecOf(const benchmark::State& state, int arg) {
    return state.range(arg) == 0 ? leanCodec() : libraryCodec();
}

// An iovec has one non-const pointer for sending and receiving alike, so the const has to be cast
// away. The parts built here are request bytes.
iovec Part(const void* bytes, size_t size) {
    return {const_cast<void*>(bytes), size};
}

// Sends the text as a single part. reply must have room for replyBytes, and may be null when that
// is 0, as the postMsg row passes it.
bool RoundTrip(const std::string& request, size_t replyBytes, uint8_t* reply) {
    const iovec part = Part(request.data(), request.size());
    return rawRoundTrip(&part, 1, replyBytes, reply);
}

// No parts out and no reply bytes back, which leaves the fixed cost of a round trip that every
// payload row also pays.
void BM_Raw_EmptyCall(benchmark::State& state) {
    for (auto _ : state) {
        if (!rawRoundTrip(nullptr, 0, 0, nullptr)) {
            // SkipWithError marks the row as failed but does not leave a range-based loop by
            // itself, so the break has to follow it.
            state.SkipWithError("socket failed");
            break;
        }
    }
}

// The same bytes and nothing else, for the transport-alone rows.
void BM_Raw_Bytes(benchmark::State& state) {
    // Allocated and filled once before the loop, so the timing covers the transfer and not the
    // preparation. Argument 0 is the payload size in bytes.
    const std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0x11);
    for (auto _ : state) {
        const iovec part = Part(bytes.data(), bytes.size());
        if (!rawRoundTrip(&part, 1, 0, nullptr)) {
            state.SkipWithError("socket failed");
            break;
        }
    }
}

// The floor for threads taking turns: the bare round trip with a stream write's bytes, taken in
// order of arrival through a ticket whose waiters never sleep, so a hand-off costs no wake-up.
// No lock that keeps callers in order does better; what the machine adds to a call (a stall
// of its own, say) every waiting thread pays here too.
void BM_Raw_TakingTurns(benchmark::State& state) {
    std::atomic<uint64_t> nextTicket{0};
    std::atomic<uint64_t> serving{0};
    RunBackToBack(state, static_cast<int>(state.range(0)), [&](int thread) {
        return [&, bytes = std::vector<uint8_t>(kBackToBackBytes, static_cast<uint8_t>(thread))] {
            const uint64_t ticket = nextTicket.fetch_add(1);
            while (serving.load(std::memory_order_acquire) != ticket) {
                // Gives way only to a thread that wants this CPU.
                std::this_thread::yield();
            }
            const iovec part = Part(bytes.data(), bytes.size());
            rawRoundTrip(&part, 1, 0, nullptr);
            serving.fetch_add(1, std::memory_order_release);
        };
    });
}

// Session requests: the request text out, the answer back; an open parses the session id.
void BM_Codec_Session(benchmark::State& state) {
    const auto path = static_cast<CodecPath>(state.range(0));
    const Codec& codec = CodecOf(state, 1);
    // The answer is made ahead of the loop, because producing it is the callback's work; just the
    // parsing of it belongs to this row.
    const std::string answer = openAnswer(4711);
    std::string request;
    for (auto _ : state) {
        // The length is 0 because open, close and set-parameter requests carry no length member.
        codec.request(path, 0, request);
        benchmark::DoNotOptimize(request.data());
        if (path == CodecPath::kOpen) {
            benchmark::DoNotOptimize(codec.sessionId(answer));
        }
    }
}

void BM_Baseline_Session(benchmark::State& state) {
    const auto path = static_cast<CodecPath>(state.range(0));
    const std::string answer = openAnswer(4711);
    // Sized for the full answer on every path, so reply.data() has the room that an open needs.
    std::vector<uint8_t> reply(answer.size());
    // An open is the one path here whose answer brings text back. For close and set-parameter the
    // round trip asks for 0 reply bytes.
    const size_t replyBytes = path == CodecPath::kOpen ? answer.size() : 0;
    std::string request;
    for (auto _ : state) {
        leanCodec().request(path, 0, request);
        if (!RoundTrip(request, replyBytes, reply.data())) {
            state.SkipWithError("socket failed");
            break;
        }
        if (path == CodecPath::kOpen) {
            // The parse reads the prepared answer, not the bytes in reply. The round trip supplies
            // the cost of moving answer.size() bytes, and the parse the cost of reading a real
            // answer of that same length.
            benchmark::DoNotOptimize(leanCodec().sessionId(answer));
        }
    }
}

void BM_Codec_Stream(benchmark::State& state) {
    const auto path = static_cast<CodecPath>(state.range(0));
    const Codec& codec = CodecOf(state, 1);
    std::string request;
    for (auto _ : state) {
        // The length enters the text only as a number, so one size is enough: no stream bytes are
        // built or copied by the codec.
        codec.request(path, 1920, request);
        benchmark::DoNotOptimize(request.data());
    }
}

// A write sends the device's bytes straight from its buffer; a read receives them straight
// into the device's buffer. The socket's own copies are the only ones.
void BM_Baseline_WriteStream(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> device(bytes, 0x11);
    std::string request;
    for (auto _ : state) {
        leanCodec().request(CodecPath::kWrite, static_cast<uint32_t>(bytes), request);
        // The parts are rebuilt on each pass, after request() has run, because assigning to the
        // string may move its buffer and leave an older pointer dangling. Two parts let text and
        // device bytes go out without being joined first.
        const iovec parts[2] = {Part(request.data(), request.size()), Part(device.data(), bytes)};
        if (!rawRoundTrip(parts, 2, 0, nullptr)) {
            state.SkipWithError("socket failed");
            break;
        }
    }
}

void BM_Baseline_ReadStream(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> device(bytes);
    std::string request;
    for (auto _ : state) {
        leanCodec().request(CodecPath::kRead, static_cast<uint32_t>(bytes), request);
        // The reply is as long as the requested stream, so device must hold at least that many
        // bytes; both come from argument 0.
        if (!RoundTrip(request, bytes, device.data())) {
            state.SkipWithError("socket failed");
            break;
        }
        // Counts as a use of all memory, so the bytes received into device remain work the
        // compiler must keep although nothing here reads them.
        benchmark::ClobberMemory();
    }
}

void BM_Codec_PostMsg(benchmark::State& state) {
    const PostCase& post = postCases()[static_cast<size_t>(state.range(0))];
    const Codec& codec = CodecOf(state, 1);
    for (auto _ : state) {
        // post returns a status, and consuming it keeps the whole parse from being optimised away.
        benchmark::DoNotOptimize(codec.post(post));
    }
}

void BM_Baseline_PostMsg(benchmark::State& state) {
    const PostCase& post = postCases()[static_cast<size_t>(state.range(0))];
    for (auto _ : state) {
        // The text is sent as the case stores it, so no request is built here; the JSON work of
        // this row is the receiver's parse after the round trip.
        if (!RoundTrip(post.text, 0, nullptr)) {
            state.SkipWithError("socket failed");
            break;
        }
        benchmark::DoNotOptimize(leanCodec().post(post));
    }
}

// One argument per row, with no "impl": the baseline uses the lean codec throughout.
void SessionPaths(benchmark::internal::Benchmark* bench) {
    bench->ArgName("path");
    for (CodecPath path : {CodecPath::kOpen, CodecPath::kClose, CodecPath::kSetParameter}) {
        bench->Arg(static_cast<int64_t>(path));
    }
}

// Registers each path twice in a row, lean and then library, so the two results print next to each
// other. For kWrite and kRead, which are 3 and 4, the rows are {3,0}, {3,1}, {4,0} and {4,1}.
void Codecs(benchmark::internal::Benchmark* bench, const std::vector<int64_t>& firsts) {
    bench->ArgNames({"path", "impl"});
    for (int64_t first : firsts) {
        bench->Args({first, 0})->Args({first, 1});
    }
}

// One index per entry of postCases(), so a case added there gets its rows without a change here.
std::vector<int64_t> PostIndexes() {
    std::vector<int64_t> indexes;
    for (size_t i = 0; i < postCases().size(); ++i) {
        indexes.push_back(static_cast<int64_t>(i));
    }
    return indexes;
}

BENCHMARK(BM_Raw_EmptyCall)->UseRealTime();
BENCHMARK(BM_Raw_Bytes)->Apply(streamSizeArgs)->UseRealTime();
BENCHMARK(BM_Raw_TakingTurns)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_Codec_Session)
    ->Apply([](benchmark::internal::Benchmark* bench) {
        Codecs(bench,
               {static_cast<int64_t>(CodecPath::kOpen), static_cast<int64_t>(CodecPath::kClose),
                static_cast<int64_t>(CodecPath::kSetParameter)});
    })
    ->UseRealTime();
BENCHMARK(BM_Baseline_Session)->Apply(SessionPaths)->UseRealTime();
BENCHMARK(BM_Codec_Stream)
    ->Apply([](benchmark::internal::Benchmark* bench) {
        Codecs(bench,
               {static_cast<int64_t>(CodecPath::kWrite), static_cast<int64_t>(CodecPath::kRead)});
    })
    ->UseRealTime();
BENCHMARK(BM_Baseline_WriteStream)->Apply(streamSizeArgs)->UseRealTime();
BENCHMARK(BM_Baseline_ReadStream)->Apply(streamSizeArgs)->UseRealTime();
BENCHMARK(BM_Codec_PostMsg)
    ->Apply([](benchmark::internal::Benchmark* bench) {
        bench->ArgNames({"case", "impl"});
        for (int64_t index : PostIndexes()) {
            bench->Args({index, 0})->Args({index, 1});
        }
    })
    ->UseRealTime();
BENCHMARK(BM_Baseline_PostMsg)
    ->Apply([](benchmark::internal::Benchmark* bench) {
        bench->ArgName("case");
        for (int64_t index : PostIndexes()) {
            bench->Arg(index);
        }
    })
    ->UseRealTime();

}  // namespace
}  // namespace ar_bench
