// A client's side of the device's streams: every byte written to a data session comes back to
// that session's reads in the same order, and with keepAudio each session's bytes are kept
// for a WAV file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Loopback.h"

namespace audioremote {

struct ClientStats;

// What a data session wrote, in the order the sessions opened.
using StreamAudio = std::vector<std::pair<int32_t, std::vector<uint8_t>>>;

class SessionStreams {
  public:
    explicit SessionStreams(bool keepAudio) : mKeepAudio(keepAudio) {}

    // Count one write or read as it arrives: that kind's count so far.
    uint32_t countWrite();
    uint32_t countRead();
    void write(int32_t sessionId, const std::vector<uint8_t>& bytes);
    // Up to `wanted` of the session's oldest bytes not yet read back.
    std::vector<uint8_t> read(int32_t sessionId, uint32_t wanted);

    // The stream figures of `stats`.
    void countInto(ClientStats* stats) const;
    // Empty unless keepAudio.
    StreamAudio audio() const;

  private:
    const bool mKeepAudio;
    mutable std::mutex mMutex;
    // One per data session: sessions stream at the same time.
    std::map<int32_t, Loopback> mLoopbacks;
    std::map<int32_t, std::vector<uint8_t>> mAudio;
    uint32_t mWrites = 0;
    uint32_t mReads = 0;
    uint64_t mBytesReceived = 0;
    uint64_t mBytesReturned = 0;
};

}  // namespace audioremote
