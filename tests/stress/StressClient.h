// The stress run's clients and the script both ends agree on: the device names in serviceId
// how the client is to answer, and the bytes of every buffer follow from the session id, so
// each side can check what reached it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/OptResult.h>
#include <android/binder_auto_utils.h>
#include <host/binder_host.h>

#include "ClientPeer.h"

namespace ar_test {

using ::aidl::vendor::qarvo::hardware::audioremote::OptResult;

uint8_t PatternByte(int32_t sessionId, size_t index);
void FillPattern(int32_t sessionId, uint8_t* data, size_t len);
// Index of the first byte that differs from the pattern, or len.
size_t FirstPatternMismatch(int32_t sessionId, const uint8_t* data, size_t len);

// How the client answers the open requests (60001, 60003).
enum OpenMode {
    kOpenGivesSession,  // ret 0, {"sessionId": seed}
    kOpenRefused,       // ret 3
    kOpenFailsStatus,   // not-OK status
    kOpenNoMember,      // ret 0, {}
    kOpenNullMember,    // ret 0, {"sessionId": null}
    kOpenStringMember,  // ret 0, {"sessionId": "12"}
    kOpenNotJson,       // ret 0, info that is no JSON document
    kOpenModes
};
// How the client answers a read.
enum ReadMode {
    kReadFills,             // ret 0 and ReadAnswerLength bytes of the pattern
    kReadRefusedWithBytes,  // ret -1 and bytes
    kReadFailsStatus,       // not-OK status
    kReadNoBytes,           // ret 0, nothing
    kReadModes
};

// "m<mode>-s<seed>"; anything else is answered with a failed status.
std::string ServiceIdFor(int mode, int32_t seed);
// What an open upcall returns when it reached a client answering in `mode`.
int ExpectedOpenResult(int mode, int32_t seed);
// Bytes a kReadFills client sends for a read of `len`: sometimes all, sometimes fewer,
// sometimes more than the buffer holds.
size_t ReadAnswerLength(int32_t seed, uint32_t len);

// Faults seen on any thread; the first few are kept for the report.
class Mismatches {
  public:
    void add(const std::string& what);
    uint64_t count() const { return mCount.load(); }
    std::vector<std::string> first() const;

  private:
    std::atomic<uint64_t> mCount{0};
    mutable std::mutex mMutex;
    std::vector<std::string> mFirst;
};

// What one client was handed.
struct ClientTally {
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> writes{0};
    std::atomic<uint64_t> reads{0};
    // Writes whose deviceId was kCyclerDeviceId.
    std::atomic<uint64_t> cyclerWrites{0};
};

// The deviceId the churn thread streams under, to tell its buffers from the device threads'.
constexpr const char* kCyclerDeviceId = "cycler";

class StressCallback;

// A client process whose callback checks every request and answers by the script. Unlike a
// test's scripted client its answers never change, so a call that was in flight when the
// client was dropped still gets the answer the device expects.
class StressClient {
  public:
    explicit StressClient(std::shared_ptr<Mismatches> mismatches);
    StressClient(const StressClient&) = delete;
    StressClient& operator=(const StressClient&) = delete;

    // Calls on the service from the client's process (ClientPeer's failure convention).
    OptResult registerWith(const ndk::SpAIBinder& service);
    OptResult unregisterFrom(const ndk::SpAIBinder& service);
    OptResult post(const ndk::SpAIBinder& service, int32_t keyCode, const std::string& text);
    void kill();

    const ClientTally& tally() const { return *mTally; }
    AIBinder* binder() const { return mClient.binder().get(); }

  private:
    std::shared_ptr<ClientTally> mTally;
    std::shared_ptr<StressCallback> mCallback;  // made by mClient, in the client's peer
    ClientPeer mClient;
};

}  // namespace ar_test
