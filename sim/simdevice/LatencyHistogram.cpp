/*
 * Counts values in a fixed set of buckets and estimates percentiles from them, so memory does not
 * grow with the number added. Small values get a bucket each; above them, every power of two is
 * split into 2^kSubBits equal buckets. bucketOf and middleOf must keep to the same layout, since
 * percentile turns bucket numbers back into values.
 */
#include "LatencyHistogram.h"

#include <algorithm>

#include <toolkit/Statistics.h>

namespace simdevice {

namespace {

// v must not be 0, for which __builtin_clzll is undefined. 1000 has 54 leading zeros, which gives
// bit 9.
unsigned highestBit(uint64_t v) {
    return 63u - static_cast<unsigned>(__builtin_clzll(v));
}

}  // namespace

size_t LatencyHistogram::bucketOf(uint64_t ns) {
    if (ns < (uint64_t{1} << kExactBits))
        return static_cast<size_t>(ns);
    // Values of 2^kTopBit and above all land in the last bucket; mMax still keeps their exact
    // size.
    const unsigned top = std::min(highestBit(ns), kTopBit - 1);
    const uint64_t clamped = std::min(ns, (uint64_t{1} << kTopBit) - 1);
    // The kSubBits bits below the top one pick the bucket within its power of two.
    const uint64_t sub = (clamped >> (top - kSubBits)) - (uint64_t{1} << kSubBits);
    return (size_t{1} << kExactBits) + (top - kExactBits) * (size_t{1} << kSubBits) +
           static_cast<size_t>(sub);
}

uint64_t LatencyHistogram::middleOf(size_t bucket) {
    if (bucket < (size_t{1} << kExactBits))
        return bucket;
    const size_t above = bucket - (size_t{1} << kExactBits);
    const unsigned top = kExactBits + static_cast<unsigned>(above >> kSubBits);
    const uint64_t sub = above & ((size_t{1} << kSubBits) - 1);
    const unsigned shift = top - kSubBits;
    const uint64_t low = ((uint64_t{1} << kSubBits) + sub) << shift;
    return low + ((uint64_t{1} << shift) >> 1);
}

void LatencyHistogram::add(uint64_t ns) {
    mCounts[bucketOf(ns)]++;
    mCount++;
    mMax = std::max(mMax, ns);
}

void LatencyHistogram::clear() {
    mCounts.fill(0);
    mCount = 0;
    mMax = 0;
}

uint64_t LatencyHistogram::percentile(double p) const {
    if (mCount == 0)
        return 0;
    const uint64_t rank = toolkit::percentileIndex(static_cast<size_t>(mCount), p);
    uint64_t seen = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
        seen += mCounts[b];
        // rank counts from 0, so the running total must exceed it: counts of 2 and 3 with rank 2
        // pick the second bucket. Its middle can lie above the largest value added, hence the cap
        // at mMax.
        if (seen > rank)
            return std::min(middleOf(b), mMax);
    }
    return mMax;
}

}  // namespace simdevice
