// Upcall latencies as counts in fixed buckets, so that a device that runs for weeks keeps the
// same few kilobytes for its figures as one that ran for a second. Below 256 ns every value
// has a bucket of its own; above, each power of two is split into 128 buckets, so a
// percentile read back is within 0.4% of the sample it stands for. The maximum is exact.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace simdevice {

class LatencyHistogram {
  public:
    void add(uint64_t ns);
    void clear();

    uint64_t count() const { return mCount; }
    uint64_t max() const { return mMax; }
    // The nearest-rank p-percentile (toolkit/Statistics.h), as the middle of the sample's
    // bucket, never above the largest sample; 0 when empty.
    uint64_t percentile(double p) const;

  private:
    static constexpr unsigned kExactBits = 8;  // values below 2^8 are kept exactly
    static constexpr unsigned kSubBits = 7;    // 2^7 buckets per power of two above
    static constexpr unsigned kTopBit = 40;    // about 18 minutes; longer ones share the last
    static constexpr size_t kBuckets =
        (size_t{1} << kExactBits) + (kTopBit - kExactBits) * (size_t{1} << kSubBits);

    static size_t bucketOf(uint64_t ns);
    static uint64_t middleOf(size_t bucket);

    std::array<uint64_t, kBuckets> mCounts{};
    uint64_t mCount = 0;
    uint64_t mMax = 0;
};

}  // namespace simdevice
