/*
 * Replaces the process's allocation functions: each entry calls Count and then passes the request
 * to glibc. While counting is on, Count walks the stack, has Classify turn a frame's file into a
 * party, and adds one to that party's counter for this kind of thread. start clears the counters
 * and switches counting on; stop switches it off and copies them out. Frees are not counted.
 */
#include "AllocationCounter.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

extern "C" {
// glibc's allocator under names that are not replaced here; calling malloc from its own
// replacement would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace ar_alloc {

// Indexed by Party, so the order must follow the enum.
const char* const kPartyNames[kPartyCount] = {"library",   "lean",   "jsoncpp", "interface",
                                              "transport", "logger", "loader",  "bench"};

namespace {

std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gCounts[kPartyCount][2];
// Initial-exec: reading them must not itself allocate.
thread_local bool tCalling __attribute__((tls_model("initial-exec"))) = false;
// Set while this thread is inside Count, so that an allocation made by the stack walk itself goes
// through uncounted instead of recursing.
thread_local bool tInside __attribute__((tls_model("initial-exec"))) = false;

// The party of the code in `file`, or false for the runtimes and this counter.
bool Classify(const char* file, Party& party) {
    struct Owner {
        const char* part;
        int party;  // -1: not a party, look further up the stack
    };
    // Matched as substrings, the first hit winning, so "libc.so" also covers "libc.so.6".
    static const Owner kOwners[] = {
        {"audioremote.connect.default-impl", kLibrary},
        {"libar_lean", kLean},
        {"libjsoncpp", kJsoncpp},
        {"vendor.qarvo.hardware.audioremote-V1-ndk", kInterface},
        {"libbinder_ndk", kTransport},
        {"liblog", kLogger},
        {"libhardware", kLoader},
        {"libar_allocation_counter", -1},
        {"libc.so", -1},
        {"libstdc++", -1},
        {"libgcc_s", -1},
        {"libm.so", -1},
        {"ld-linux", -1},
    };
    // Only the base name is compared, so a directory that happens to contain one of these words
    // decides nothing.
    const char* slash = std::strrchr(file, '/');
    const char* name = slash != nullptr ? slash + 1 : file;
    for (const Owner& owner : kOwners) {
        if (std::strstr(name, owner.part) != nullptr) {
            if (owner.party < 0) {
                return false;
            }
            party = static_cast<Party>(owner.party);
            return true;
        }
    }
    party = kBench;  // the program itself: the bench's client, device and driver
    return true;
}

// Template code of the standard library works for its caller, wherever the linker put it.
bool StandardTemplate(const char* symbol) {
    // Mangled prefixes: "_ZNSt" opens a member of std, "_ZNKSt" a const member and "_ZSt" a free
    // function; the last two are the same for __gnu_cxx.
    for (const char* prefix : {"_ZNSt", "_ZNKSt", "_ZSt", "_ZN9__gnu_cxx", "_ZNK9__gnu_cxx"}) {
        if (std::strncmp(symbol, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

void Count() {
    if (!gCounting.load(std::memory_order_relaxed) || tInside) {
        return;
    }
    tInside = true;
    void* frames[64];
    const int depth = backtrace(frames, 64);
    // Stays the answer when none of the at most 64 frames names a party.
    Party party = kBench;
    // Goes from the innermost frame outwards. For a vector growing in the library, the frames of
    // this counter and of std::vector are passed over, and the library's own function gives
    // kLibrary. A frame without a symbol name is still judged by its file.
    for (int i = 0; i < depth; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr &&
            (info.dli_sname == nullptr || !StandardTemplate(info.dli_sname)) &&
            Classify(info.dli_fname, party)) {
            break;
        }
    }
    gCounts[party][tCalling ? 1 : 0].fetch_add(1, std::memory_order_relaxed);
    tInside = false;
}

// The unwinder is loaded on the first backtrace, which allocates: done before any count.
__attribute__((constructor)) void LoadUnwinder() {
    void* frame[1];
    tInside = true;
    backtrace(frame, 1);
    tInside = false;
}

}  // namespace

// The mark is thread-local and never cleared, so the measured thread must call this itself, before
// the calls to be counted.
void markCallingThread() {
    tCalling = true;
}

// Counters are cleared before the switch goes on, so no allocation of the new run is wiped.
void start() {
    for (auto& party : gCounts) {
        for (auto& side : party) {
            side.store(0);
        }
    }
    gCounting.store(true);
}

// The counters keep their values until the next start; a caller that wants sums over several runs
// adds up the results itself.
Counts stop() {
    gCounting.store(false);
    Counts counts{};
    for (size_t p = 0; p < kPartyCount; ++p) {
        for (size_t side = 0; side < 2; ++side) {
            counts[p][side] = gCounts[p][side].load();
        }
    }
    return counts;
}

}  // namespace ar_alloc

extern "C" {

void* malloc(size_t size) {
    ar_alloc::Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    ar_alloc::Count();
    return __libc_calloc(count, size);
}

// One call is one count, whether the block moves or grows in place.
void* realloc(void* block, size_t size) {
    ar_alloc::Count();
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    ar_alloc::Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    ar_alloc::Count();
    return __libc_memalign(alignment, size);
}

// Failure is told by the return value, with null left in *block.
int posix_memalign(void** block, size_t alignment, size_t size) {
    ar_alloc::Count();
    *block = __libc_memalign(alignment, size);
    return *block != nullptr ? 0 : 12;  // ENOMEM
}

}  // extern "C"

namespace {

// Goes to __libc_malloc rather than malloc, which would count the same request twice. A size of 0
// becomes 1 because operator new must return a distinct block even then.
void* Allocate(size_t size) {
    ar_alloc::Count();
    return __libc_malloc(size != 0 ? size : 1);
}

void* AllocateAligned(size_t size, std::align_val_t alignment) {
    ar_alloc::Count();
    return __libc_memalign(static_cast<size_t>(alignment), size != 0 ? size : 1);
}

// Only the throwing forms of operator new pass through here; the nothrow forms hand null back to
// their caller.
void* Required(void* block) {
    if (block == nullptr) {
        std::abort();  // built without exceptions: no bad_alloc to throw
    }
    return block;
}

}  // namespace

void* operator new(size_t size) {
    return Required(Allocate(size));
}
void* operator new[](size_t size) {
    return Required(Allocate(size));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return Required(AllocateAligned(size, alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return Required(AllocateAligned(size, alignment));
}
// Plain and aligned blocks both come from glibc's heap, so free takes either, and every form of
// delete can end in it.
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
    std::free(block);
}
