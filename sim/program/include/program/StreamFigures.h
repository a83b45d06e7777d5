// The timing of the streams as the device lived it: for each buffer, the round trip from the
// start of its write to the end of its read, and whether either call overran the buffer's
// period; for each stream, whether every buffer came back unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace arhost {

// A buffer holds 10 ms of audio: a write or read that takes longer has missed its deadline.
constexpr std::chrono::nanoseconds kBufferPeriod = std::chrono::milliseconds(10);

struct StreamResult {
    std::string serviceId;
    uint32_t written = 0;
    uint32_t read = 0;
    uint32_t matched = 0;         // reads that gave back exactly the bytes written
    uint32_t deadlineMisses = 0;  // buffers, each counted once
};

struct StreamTotals {
    uint32_t roundTrips = 0;
    uint64_t p50Ns = 0;
    uint64_t p99Ns = 0;
    uint64_t maxNs = 0;
    uint32_t deadlineMisses = 0;
    std::vector<StreamResult> streams;  // by service id
};

class StreamFigures {
  public:
    // Times are CLOCK_MONOTONIC nanoseconds. Returns the round trip when the read completes
    // one (its write was seen), else -1.
    void write(const std::string& serviceId, int32_t buffer, uint64_t beginNs, uint64_t endNs);
    int64_t read(const std::string& serviceId, int32_t buffer, uint64_t beginNs, uint64_t endNs,
                 bool matched);
    StreamTotals totals() const;

  private:
    struct Written {
        uint64_t beginNs;
        bool overran;
    };
    struct Stream {
        StreamResult result;
        std::map<int32_t, Written> unread;  // buffers written and not yet read
    };

    mutable std::mutex mMutex;
    std::map<std::string, Stream> mStreams;
    std::vector<uint64_t> mRoundTripsNs;
};

}  // namespace arhost
