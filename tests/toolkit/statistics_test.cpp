// The one percentile: nearest rank, always a sample, whatever order the samples come in.
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <toolkit/Statistics.h>

namespace {

// Checks toolkit::percentile on samples in the order given, and percentileOfSorted on a sorted
// copy, against the same expected value. With n samples the rank is p times n rounded up, counted
// from 1: for 1 to 4 and p 0.5 it is 2, the lower middle. An empty set gives 0.
std::vector<uint64_t> oneTo(uint64_t n) {
    std::vector<uint64_t> v;
    for (uint64_t i = n; i >= 1; --i)  // descending: the order must not matter
        v.push_back(i);
    return v;
}

struct Case {
    const char* what;
    std::vector<uint64_t> samples;
    double p;
    uint64_t expected;
};

TEST(Percentile, IsTheNearestRankSample) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In binary 0.07 * 100 comes out slightly above 7, so plain rounding up would pick 8; 0.071 *
    // 100 is 7.1 and does belong at 8.
    const std::vector<Case> cases = {
        {"no samples", {}, 0.5, 0},
        {"one sample, any p", {7}, 0.99, 7},
        {"median of an even count is the lower middle", oneTo(4), 0.5, 2},
        {"median of an odd count is the middle", oneTo(5), 0.5, 3},
        {"p99 of 100", oneTo(100), 0.99, 99},
        {"p99 of 1000", oneTo(1000), 0.99, 990},
        {"p99 of 10 is the maximum", oneTo(10), 0.99, 10},
        {"a rank whole in decimal but not in binary", oneTo(100), 0.07, 7},
        {"just above a rank goes up", oneTo(100), 0.071, 8},
        {"p = 1 is the maximum", oneTo(9), 1.0, 9},
        {"above 1 is the maximum", oneTo(9), 1.5, 9},
        {"p = 0 is the minimum", oneTo(9), 0.0, 1},
        {"below 0 is the minimum", oneTo(9), -1, 1},
        {"NaN is the minimum", oneTo(9), nan, 1},
        {"the smallest p above 0 is the minimum", oneTo(9), 1e-300, 1},
        {"ties", {5, 1, 5, 5}, 0.5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toolkit::percentile(c.samples, c.p), c.expected);
        // The table is const and its samples unsorted, so the sort works on a copy.
        std::vector<uint64_t> sorted = c.samples;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(toolkit::percentileOfSorted(sorted, c.p), c.expected);
    }
}

TEST(Percentile, WorksOnFractions) {
    // The rank is 1.5 rounded up to 2: the second sample, not an interpolated value.
    EXPECT_DOUBLE_EQ(toolkit::percentileOfSorted(std::vector<double>{0.5, 1.5, 2.5}, 0.5), 1.5);
}

}  // namespace
