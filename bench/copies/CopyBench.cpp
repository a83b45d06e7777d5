// Bytes copied, filled and allocated per stream call, and socket bytes, as multiples of the
// buffer's size: what a stream call costs in copies, whatever the machine's load.
#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchWorld.h"
#include "CopyCounters.h"
#include "Messages.h"
#include "RawRoundTrip.h"
#include "audio_remote_hw_device.h"
#include "device/Upcalls.h"

namespace ar_copies {
namespace {

using namespace VIR_AUDIO_REMOTE;
using ar_bench::kDeviceId;
using ar_bench::kServiceId;
using ar_bench::mainClient;
using ar_bench::streamOf;

constexpr int kWarmUpCalls = 5;

// Byte counts are divided by all the bytes the calls carried, so 1.0 means once per buffer: 50
// calls of 1920 bytes carry 96000, and 192000 bytes copied show as 2. Allocations and page faults
// are per call instead. `bytes` must not be zero.
void Report(benchmark::State& state, const Counts& counts, size_t bytes) {
    const double scale = static_cast<double>(state.iterations()) * static_cast<double>(bytes);
    const double calls = static_cast<double>(state.iterations());
    state.counters["library"] = static_cast<double>(counts.libraryCopied) / scale;
    state.counters["device_interface"] = static_cast<double>(counts.deviceInterfaceCopied) / scale;
    state.counters["client_interface"] = static_cast<double>(counts.clientInterfaceCopied) / scale;
    state.counters["client"] = static_cast<double>(counts.clientCopied) / scale;
    state.counters["filled"] = static_cast<double>(counts.filled) / scale;
    state.counters["allocations"] = static_cast<double>(counts.allocations) / calls;
    state.counters["allocated"] = static_cast<double>(counts.allocated) / scale;
    state.counters["socket"] = static_cast<double>(counts.socketBytes) / scale;
    state.counters["page_faults"] = static_cast<double>(counts.pageFaults) / calls;
}

// Runs `call` a few times uncounted, then counts it for the benchmark's iterations.
template <typename Call>
void Count(benchmark::State& state, size_t bytes, Call&& call) {
    // The mark is per thread and decides which side a copy is charged to: copies on this thread go
    // to the library or device interface, those on other threads to the client's counters.
    markDeviceThread();
    // One-time work, such as creating the raw peer and growing its buffers, happens here and stays
    // out of the counts.
    for (int i = 0; i < kWarmUpCalls; ++i) {
        call();
    }
    start();
    for (auto _ : state) {
        call();
    }
    // Counting stops before Report runs, so its own work is not included.
    Report(state, stop(), bytes);
}

void BM_Copies_WriteStream(benchmark::State& state) {
    ar_bench::LogMode log(0);
    mainClient().installAsConnection();
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x11);
    const virtual_stream_data stream = streamOf(buffer);
    // The log is off in these rows, and the setup above comes before counting starts.
    Count(state, buffer.size(), [&] { WriteStreamBufferCB(kDeviceId, kServiceId, 7, stream); });
}

void BM_Copies_ReadStream(benchmark::State& state) {
    ar_bench::LogMode log(0);
    mainClient().setReadBytes(static_cast<size_t>(state.range(0)));
    mainClient().installAsConnection();
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
    const virtual_stream_data stream = streamOf(buffer);
    Count(state, buffer.size(), [&] {
        if (ReadStreamBufferCB(kDeviceId, kServiceId, 7, stream) != state.range(0)) {
            state.SkipWithError("short read");
        }
    });
}

// The baselines' raw round trips: the socket's copies alone.
void BM_Copies_RawWrite(benchmark::State& state) {
    const std::vector<uint8_t> device(static_cast<size_t>(state.range(0)), 0x11);
    Count(state, device.size(), [&] {
        // iovec has no const form; the bytes are only read. Both ends run in this process, so each
        // byte is counted when sent and when received: for 1920 bytes, 1952 go out and 32 come
        // back, and twice 1984 over 1920 gives about 2.07.
        const iovec part = {const_cast<uint8_t*>(device.data()), device.size()};
        ar_bench::rawRoundTrip(&part, 1, 0, nullptr);
    });
}

void BM_Copies_RawRead(benchmark::State& state) {
    std::vector<uint8_t> device(static_cast<size_t>(state.range(0)));
    Count(state, device.size(),
          [&] { ar_bench::rawRoundTrip(nullptr, 0, device.size(), device.data()); });
}

void Sizes(benchmark::internal::Benchmark* bench) {
    ar_bench::streamSizeArgs(bench);
    // A fixed count is enough because the counters are ratios and do not depend on how long the
    // run takes.
    bench->Iterations(50)->UseRealTime();
}

BENCHMARK(BM_Copies_WriteStream)->Apply(Sizes);
BENCHMARK(BM_Copies_ReadStream)->Apply(Sizes);
BENCHMARK(BM_Copies_RawWrite)->Apply(Sizes);
BENCHMARK(BM_Copies_RawRead)->Apply(Sizes);

}  // namespace
}  // namespace ar_copies
