// Counts, while switched on, every copy, fill and allocation of a buffer-sized block in this
// process, and the bytes that go through a socket: the figures of the copy rows, not times.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ar_copies {

// Blocks smaller than this are headers, texts and words, not a buffer's bytes.
constexpr size_t kCountedBytes = 1024;

// Who made a copy: the thread that runs the upcalls (the device's) or any other (the client's
// pool threads), and whether the code that called memcpy is in the bench program itself (the
// library and the bench client are linked into it) or in a platform stand-in (the binder and
// interface libraries).
struct Counts {
    uint64_t libraryCopied = 0;          // device thread, the program's own code: the library
    uint64_t deviceInterfaceCopied = 0;  // device thread, stand-in code: its parcels
    uint64_t clientInterfaceCopied = 0;  // other threads, stand-in code: the client's parcels
    uint64_t clientCopied = 0;           // other threads, the program's code: the client
    uint64_t filled = 0;                 // memset, any thread
    uint64_t allocations = 0;
    uint64_t allocated = 0;
    uint64_t socketBytes = 0;  // sent plus received: one copy each in the kernel
    uint64_t pageFaults = 0;   // minor faults of the whole process
};

// Marks the calling thread as the device's.
void markDeviceThread();
void start();
Counts stop();

}  // namespace ar_copies
