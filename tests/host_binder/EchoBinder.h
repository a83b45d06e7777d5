// A small binder class for the tests: it answers a number with the next one and tells which
// peer it ran for, and it reports its own destruction.
#pragma once

#include <atomic>
#include <cstdint>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <host/binder_host.h>

namespace host_binder_test {

// What one echo binder's user data records.
struct EchoProbe {
    std::atomic<int> calls{0};
    std::atomic<int> destroyed{0};
};

enum : transaction_code_t {
    kEcho = FIRST_CALL_TRANSACTION,  // int32 in; int32 + 1 and the serving peer out
    kFailAfterWriting,               // writes a reply, then fails with STATUS_BAD_VALUE
    kThrow,                          // throws from inside onTransact
};

const AIBinder_Class* echoClass();

// A new echo binder owned by `peer`; `probe` must outlive it.
ndk::SpAIBinder newEchoBinder(binder_host::PeerId peer, EchoProbe* probe);

struct EchoAnswer {
    int32_t value = 0;
    binder_host::PeerId servedBy = -1;
};

// One kEcho call through AIBinder_transact.
binder_status_t echo(const ndk::SpAIBinder& binder, int32_t value, EchoAnswer* answer);

}  // namespace host_binder_test
