// Process-wide bench setup: the published service, the main client, the log mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>

#include "BenchClient.h"

namespace ar_bench {

// Device identity every path sends; the baselines use the same texts.
extern const char* const kDeviceId;
extern const char* const kServiceId;
constexpr int kDeviceType = 0;

// The service as published by the exported entry, created on first use.
const ndk::SpAIBinder& serviceBinder();

// The client every round trip talks to.
BenchClient& mainClient();
// Registers mainClient through the service (loads the device if none is open). False on a
// refused registration.
bool registerMainClient();

// Bench argument 0: lines below warning are not printed; 1: every line goes to the default
// sink (stderr). Restores the previous setting when it goes.
class LogMode {
  public:
    explicit LogMode(int64_t printAll);
    ~LogMode();
    LogMode(const LogMode&) = delete;
    LogMode& operator=(const LogMode&) = delete;

  private:
    int mPrevious;
};

// Resident set of this process in KiB: all of it, and the part backed by files (code and
// mapped libraries), which the process does not allocate.
struct Resident {
    size_t totalKiB = 0;
    size_t fileKiB = 0;
};
Resident resident();

}  // namespace ar_bench
