// The device's latency figures from fixed buckets: each percentile within the bucket's width
// of the exact nearest-rank one, and the maximum exact, whatever the spread of the samples.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <toolkit/Statistics.h>

#include "LatencyHistogram.h"

namespace {

struct Spread {
    const char* name;
    std::vector<uint64_t> samples;
};

std::vector<uint64_t> geometric(uint64_t from, uint64_t to, double factor) {
    std::vector<uint64_t> out;
    for (double v = static_cast<double>(from); v <= static_cast<double>(to); v *= factor)
        out.push_back(static_cast<uint64_t>(v));
    return out;
}

std::vector<uint64_t> counting(uint64_t from, uint64_t to) {
    std::vector<uint64_t> out;
    for (uint64_t v = from; v <= to; ++v)
        out.push_back(v);
    return out;
}

TEST(LatencyHistogram, EveryPercentileIsWithinItsBucketOfTheExactOne) {
    const std::vector<Spread> spreads = {
        {"one sample", {12345}},
        {"all alike", std::vector<uint64_t>(1000, 50000)},
        {"small, kept exactly", counting(0, 255)},
        {"across the exact edge", counting(200, 5000)},
        {"100 ns to 10 s", geometric(100, 10000000000ull, 1.01)},
        // Longer than the last bucket starts: only the maximum tells them apart.
        {"beyond the top bucket", {1ull << 41, 1ull << 45, 3ull << 50}},
    };
    for (const Spread& s : spreads) {
        SCOPED_TRACE(s.name);
        simdevice::LatencyHistogram h;
        for (uint64_t v : s.samples)
            h.add(v);
        EXPECT_EQ(s.samples.size(), h.count());
        EXPECT_EQ(toolkit::percentile(s.samples, 1.0), h.max());
        for (double p : {0.0, 0.01, 0.5, 0.9, 0.99, 1.0}) {
            const uint64_t exact = toolkit::percentile(s.samples, p);
            const uint64_t got = h.percentile(p);
            if (exact >= (1ull << 40)) {
                EXPECT_LE(got, h.max()) << "p " << p;
                continue;
            }
            // Half a bucket is at most 1/256 of the value; the exact region is exact.
            const double slack = static_cast<double>(exact) / 256.0;
            EXPECT_NEAR(static_cast<double>(exact), static_cast<double>(got), slack) << "p " << p;
        }
    }
}

TEST(LatencyHistogram, StartsAgainWhenCleared) {
    simdevice::LatencyHistogram h;
    EXPECT_EQ(0u, h.percentile(0.5));
    h.add(1000000);
    h.clear();
    h.add(10);
    EXPECT_EQ(1u, h.count());
    EXPECT_EQ(10u, h.percentile(0.99));
    EXPECT_EQ(10u, h.max());
}

}  // namespace
