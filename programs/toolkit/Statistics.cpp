#include <toolkit/Statistics.h>

#include <cmath>

namespace toolkit {

size_t percentileIndex(size_t count, double p) {
    if (count == 0 || !(p > 0))
        return 0;
    if (p >= 1)
        return count - 1;
    // p * count is the rank. A rank that is whole in decimal may come out just above it in
    // binary (0.07 * 100 is 7.000000000000001), which must not push the answer one sample up.
    const double exact = p * static_cast<double>(count);
    const double whole = std::round(exact);
    const double rank = std::fabs(exact - whole) <= 1e-9 * exact ? whole : std::ceil(exact);
    return std::min(count, std::max<size_t>(1, static_cast<size_t>(rank))) - 1;
}

}  // namespace toolkit
