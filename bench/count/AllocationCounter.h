// Counts every heap allocation of the process while switched on: each operator new, malloc,
// calloc, realloc and aligned allocation, whatever its size, by the party whose code asked for
// it (the first frame of the stack outside the C and C++ runtimes) and by whether the calling
// thread made it. Lives in a library of its own, linked before the runtimes, so that its
// definitions take the place of theirs and its own frames are easy to pass over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ar_alloc {

enum Party : size_t {
    kLibrary,
    kLean,
    kJsoncpp,
    kInterface,
    kTransport,
    kLogger,
    kLoader,
    kBench,
    kPartyCount
};

extern const char* const kPartyNames[kPartyCount];

// [party][0]: other threads, [party][1]: the calling thread.
using Counts = std::array<std::array<uint64_t, 2>, kPartyCount>;

void markCallingThread();
void start();
Counts stop();

}  // namespace ar_alloc
