/*
 * Pairs a buffer's write with its read, by service id and buffer number, to get round trips and
 * deadline misses. A write leaves an entry in the stream's unread map, the matching read takes it
 * out, and totals sums up what both have left behind. One mutex guards all of this state, so the
 * calls may come from different threads.
 */
#include <program/StreamFigures.h>

#include <utility>

#include <toolkit/Statistics.h>

namespace arhost {

namespace {
// The first test keeps the unsigned subtraction from wrapping when the end lies before the begin.
// Exactly 10 ms is still in time.
bool overran(uint64_t beginNs, uint64_t endNs) {
    return endNs > beginNs && endNs - beginNs > static_cast<uint64_t>(kBufferPeriod.count());
}
}  // namespace

void StreamFigures::write(const std::string& serviceId, int32_t buffer, uint64_t beginNs,
                          uint64_t endNs) {
    std::lock_guard<std::mutex> lock(mMutex);
    Stream& s = mStreams[serviceId];
    s.result.serviceId = serviceId;
    s.result.written++;
    s.unread[buffer] = Written{beginNs, overran(beginNs, endNs)};
}

int64_t StreamFigures::read(const std::string& serviceId, int32_t buffer, uint64_t beginNs,
                            uint64_t endNs, bool matched) {
    std::lock_guard<std::mutex> lock(mMutex);
    Stream& s = mStreams[serviceId];
    s.result.serviceId = serviceId;
    s.result.read++;
    if (matched)
        s.result.matched++;
    auto written = s.unread.find(buffer);
    const bool writeOverran = written != s.unread.end() && written->second.overran;
    // At most one miss per read: a 12 ms write followed by an 11 ms read adds one, not two.
    if (writeOverran || overran(beginNs, endNs))
        s.result.deadlineMisses++;
    if (written == s.unread.end())
        return -1;
    const uint64_t begin = written->second.beginNs;
    // With the entry gone, totals does not count its overrun a second time.
    s.unread.erase(written);
    if (endNs < begin)
        return -1;
    mRoundTripsNs.push_back(endNs - begin);
    return static_cast<int64_t>(endNs - begin);
}

StreamTotals StreamFigures::totals() const {
    std::lock_guard<std::mutex> lock(mMutex);
    StreamTotals t;
    t.roundTrips = static_cast<uint32_t>(mRoundTripsNs.size());
    t.p50Ns = toolkit::percentile(mRoundTripsNs, 0.50);
    t.p99Ns = toolkit::percentile(mRoundTripsNs, 0.99);
    t.maxNs = toolkit::percentile(mRoundTripsNs, 1.0);
    for (const auto& entry : mStreams) {
        StreamResult result = entry.second.result;
        // A write that overran and was never read back missed its deadline all the same.
        for (const auto& unread : entry.second.unread)
            result.deadlineMisses += unread.second.overran ? 1 : 0;
        t.deadlineMisses += result.deadlineMisses;
        t.streams.push_back(std::move(result));
    }
    return t;
}

}  // namespace arhost
