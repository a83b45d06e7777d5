#include "SessionStreams.h"

#include "ClientStats.h"

namespace audioremote {

namespace {

// What one data session's loopback holds at most: a device that writes and never reads must
// not grow the client without bound. The oldest bytes go first.
constexpr size_t kLoopbackLimit = 1 << 22;

}  // namespace

uint32_t SessionStreams::countWrite() {
    std::lock_guard<std::mutex> lock(mMutex);
    return ++mWrites;
}

uint32_t SessionStreams::countRead() {
    std::lock_guard<std::mutex> lock(mMutex);
    return ++mReads;
}

void SessionStreams::write(int32_t sessionId, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    Loopback& loopback = mLoopbacks[sessionId];
    loopback.push(bytes);
    if (loopback.pending() > kLoopbackLimit)
        loopback.pop(loopback.pending() - kLoopbackLimit);
    if (mKeepAudio) {
        std::vector<uint8_t>& kept = mAudio[sessionId];
        kept.insert(kept.end(), bytes.begin(), bytes.end());
    }
    mBytesReceived += bytes.size();
}

std::vector<uint8_t> SessionStreams::read(int32_t sessionId, uint32_t wanted) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<uint8_t> bytes = mLoopbacks[sessionId].pop(wanted);
    mBytesReturned += bytes.size();
    return bytes;
}

void SessionStreams::countInto(ClientStats* stats) const {
    std::lock_guard<std::mutex> lock(mMutex);
    stats->writes = mWrites;
    stats->reads = mReads;
    stats->bytesReceived = mBytesReceived;
    stats->bytesReturned = mBytesReturned;
}

StreamAudio SessionStreams::audio() const {
    std::lock_guard<std::mutex> lock(mMutex);
    // Session ids only grow, so their order is the order the sessions opened.
    return StreamAudio(mAudio.begin(), mAudio.end());
}

}  // namespace audioremote
