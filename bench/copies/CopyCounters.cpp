// The counters behind the copy rows: this program's own memcpy, memmove, memset, operator new
// and socket calls, which every library in the process calls in place of the C library's.
// The C library's checked entry points do the work, called through volatile pointers (and the
// file is built with -fno-builtin) so that no compiler folds them back into a call of memcpy.
#include "CopyCounters.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <new>

extern "C" {
void* __memcpy_chk(void* to, const void* from, size_t size, size_t room);
void* __memmove_chk(void* to, const void* from, size_t size, size_t room);
void* __memset_chk(void* to, int value, size_t size, size_t room);
}

namespace {
using CopyFunction = void* (*)(void*, const void*, size_t, size_t);
using FillFunction = void* (*)(void*, int, size_t, size_t);
CopyFunction volatile gCopy = __memcpy_chk;
CopyFunction volatile gMove = __memmove_chk;
FillFunction volatile gFill = __memset_chk;
}  // namespace

namespace ar_copies {
namespace {

std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gLibrary{0};
std::atomic<uint64_t> gDeviceInterface{0};
std::atomic<uint64_t> gClientInterface{0};
std::atomic<uint64_t> gClient{0};
std::atomic<uint64_t> gFilled{0};
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gAllocated{0};
std::atomic<uint64_t> gSocket{0};
long gFaultsAtStart = 0;
thread_local bool tDeviceThread = false;

bool Counted(size_t size) {
    return size >= kCountedBytes && gCounting.load(std::memory_order_relaxed);
}

// Whether `code` lies in the bench program itself rather than in a shared library.
bool InProgram(const void* code) {
    static const void* const program = [] {
        Dl_info info{};
        return dladdr(reinterpret_cast<const void*>(&InProgram), &info) != 0 ? info.dli_fbase
                                                                             : nullptr;
    }();
    Dl_info info{};
    return dladdr(code, &info) != 0 && info.dli_fbase == program;
}

void CountCopy(size_t size, const void* caller) {
    const bool program = InProgram(caller);
    std::atomic<uint64_t>& counter = tDeviceThread ? (program ? gLibrary : gDeviceInterface)
                                                   : (program ? gClient : gClientInterface);
    counter.fetch_add(size, std::memory_order_relaxed);
}

void CountAllocation(size_t size) {
    if (Counted(size)) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
        gAllocated.fetch_add(size, std::memory_order_relaxed);
    }
}

ssize_t CountSocket(ssize_t bytes) {
    if (bytes > 0 && gCounting.load(std::memory_order_relaxed))
        gSocket.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
    return bytes;
}

long Faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

}  // namespace

void markDeviceThread() {
    tDeviceThread = true;
}

void start() {
    for (std::atomic<uint64_t>* counter :
         {&gLibrary, &gDeviceInterface, &gClientInterface, &gClient, &gFilled, &gAllocations,
          &gAllocated, &gSocket}) {
        counter->store(0);
    }
    gFaultsAtStart = Faults();
    gCounting.store(true);
}

Counts stop() {
    gCounting.store(false);
    Counts counts;
    counts.libraryCopied = gLibrary.load();
    counts.deviceInterfaceCopied = gDeviceInterface.load();
    counts.clientInterfaceCopied = gClientInterface.load();
    counts.clientCopied = gClient.load();
    counts.filled = gFilled.load();
    counts.allocations = gAllocations.load();
    counts.allocated = gAllocated.load();
    counts.socketBytes = gSocket.load();
    counts.pageFaults = static_cast<uint64_t>(Faults() - gFaultsAtStart);
    return counts;
}

}  // namespace ar_copies

using ar_copies::Counted;

extern "C" {

void* memcpy(void* to, const void* from, size_t size) {
    if (Counted(size))
        ar_copies::CountCopy(size, __builtin_return_address(0));
    return gCopy(to, from, size, size);
}

void* memmove(void* to, const void* from, size_t size) {
    if (Counted(size))
        ar_copies::CountCopy(size, __builtin_return_address(0));
    return gMove(to, from, size, size);
}

void* memset(void* to, int value, size_t size) {
    if (Counted(size))
        ar_copies::gFilled.fetch_add(size, std::memory_order_relaxed);
    return gFill(to, value, size, size);
}

// Socket bytes are counted whatever the size of the piece: a stream socket hands a large
// buffer over in pieces of any size. Straight to the kernel: looking the C library's entry
// points up from inside them could recurse into them.
ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    return ar_copies::CountSocket(syscall(SYS_sendmsg, fd, message, flags));
}

ssize_t recvmsg(int fd, msghdr* message, int flags) {
    return ar_copies::CountSocket(syscall(SYS_recvmsg, fd, message, flags));
}

// The raw round trip's calls.
ssize_t writev(int fd, const iovec* parts, int count) {
    return ar_copies::CountSocket(syscall(SYS_writev, fd, parts, count));
}

ssize_t read(int fd, void* into, size_t size) {
    return ar_copies::CountSocket(syscall(SYS_read, fd, into, size));
}

}  // extern "C"

void* operator new(size_t size) {
    ar_copies::CountAllocation(size);
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        std::abort();
    return block;
}

void* operator new[](size_t size) {
    return operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    ar_copies::CountAllocation(size);
    return std::malloc(size != 0 ? size : 1);
}

void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}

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
