// A binder for the transport tests: its calls can be held at a gate, can call back the binder
// they are given, and record where and for whom they ran.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <host/binder_host.h>

namespace host_binder_test {

enum : transaction_code_t {
    // Waits at the gate (bytes in are ignored), then answers.
    kHold = FIRST_CALL_TRANSACTION + 10,
    // Records the call; reads a binder and a count of hops, and while hops remain calls the
    // binder back with its own binder and one hop less.
    kBounce,
};

struct Served {
    std::thread::id thread;
    uid_t uid;
    pid_t pid;
    binder_host::PeerId peer;
};

class GateProbe {
  public:
    GateProbe() = default;
    // Opens the gate and waits until no stub call uses the probe any more: a call the test no
    // longer waits for (its peer died) may still be leaving the stub.
    ~GateProbe();
    GateProbe(const GateProbe&) = delete;
    GateProbe& operator=(const GateProbe&) = delete;

    // Blocks until `count` calls wait at the gate; false after five seconds.
    bool waitHeld(int count);
    int held();
    void open();
    std::vector<Served> served();
    // The binder the last kBounce brought.
    ndk::SpAIBinder brought();

    // For the stub: around every call, then what the call does.
    void enter();
    void leave();
    void hold();
    void record(Served served);
    void keep(ndk::SpAIBinder binder);

  private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mHeld = 0;
    int mInside = 0;
    bool mOpen = false;
    std::vector<Served> mServed;
    ndk::SpAIBinder mBrought;
};

ndk::SpAIBinder newGateBinder(binder_host::PeerId peer, GateProbe* probe);

// One call with `bytes` bytes of payload.
binder_status_t hold(const ndk::SpAIBinder& binder, size_t bytes = 0);
binder_status_t bounce(const ndk::SpAIBinder& binder, const ndk::SpAIBinder& back, int32_t hops);

}  // namespace host_binder_test
