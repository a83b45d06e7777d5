// The texts and sizes every measured path and its baselines share, so both do the same work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio_remote_hw_device.h"

namespace ar_bench {

// The largest buffer or text one call carries here: the transport refuses a call above
// 1 MiB less 8 KiB, and the request's other fields need a little room too.
constexpr size_t kLargeBytes = 1024 * 1024 - 16 * 1024;

// A postMsg case: what is sent and what the service answers.
struct PostCase {
    const char* label;
    int32_t keyCode;
    std::string text;
    int32_t expected;
};

// Every case the bench posts; benchmarks take the index as their argument.
const std::vector<PostCase>& postCases();

// The stream sizes measured: 10 ms of 48 kHz stereo 16-bit, 64 KiB and the largest.
const std::vector<int64_t>& streamSizes();
// Gives a benchmark one run per stream size, its argument named "bytes".
void streamSizeArgs(benchmark::internal::Benchmark* bench);

// A type-1 stream record over the whole buffer.
virtual_stream_data streamOf(std::vector<uint8_t>& buffer);

// The answer the bench client gives to an open request.
std::string openAnswer(int32_t sessionId);

}  // namespace ar_bench
