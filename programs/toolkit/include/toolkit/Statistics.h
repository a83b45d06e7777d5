// Figures over samples, with one definition of a percentile for every program and bench.
//
// The p-percentile (0 < p <= 1) is the nearest-rank one: the smallest sample that at least a
// share p of all samples are at or below, so it is always one of the samples, p = 1 is the
// maximum and p = 0.5 of an even count is the lower middle. p at or below 0 (or NaN) gives the
// minimum, above 1 the maximum; no samples give 0.
//
//   uint64_t p99 = toolkit::percentile(latenciesNs, 0.99);          // any order; copied
//   std::sort(v.begin(), v.end());
//   double p50 = toolkit::percentileOfSorted(v, 0.50);              // sorted once, asked often
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace toolkit {

// Where the p-percentile of `count` sorted samples is (0 when there are none).
size_t percentileIndex(size_t count, double p);

template <typename T>
T percentileOfSorted(const std::vector<T>& sorted, double p) {
    return sorted.empty() ? T() : sorted[percentileIndex(sorted.size(), p)];
}

template <typename T>
T percentile(std::vector<T> samples, double p) {
    if (samples.empty())
        return T();
    const auto at =
        samples.begin() + static_cast<std::ptrdiff_t>(percentileIndex(samples.size(), p));
    std::nth_element(samples.begin(), at, samples.end());
    return *at;
}

}  // namespace toolkit
