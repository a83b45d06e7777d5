// What a client counted of the device's requests, its stream and its own posts.
#pragma once

#include <cstdint>

namespace audioremote {

struct ClientStats {
    uint32_t controlOpens = 0;  // accepted, with a new session id
    uint32_t dataOpens = 0;
    uint32_t refusedOpens = 0;
    uint32_t controlCloses = 0;
    uint32_t dataCloses = 0;
    uint32_t parameterSets = 0;
    uint32_t unknownRequests = 0;
    uint32_t writes = 0;
    uint32_t reads = 0;
    uint64_t bytesReceived = 0;  // by writes
    uint64_t bytesReturned = 0;  // to reads
    uint32_t postsSent = 0;      // results posted from the client's own thread
    uint32_t postsFailed = 0;    // of those: the service alive, and transport failed or ret not 0
    int32_t lastSampleRate = 0;
    int32_t lastChannelMask = 0;
    int32_t lastAudioFormat = 0;
};

}  // namespace audioremote
