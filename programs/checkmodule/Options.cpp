/*
 * Turns a millisecond count into short text: 999 gives "999 ms", 2000 gives "2 s" and 1999,
 * rounded to two decimals, "2.00 s".
 */
#include "Options.h"

#include <cstdio>

namespace checkmodule {

std::string describeDuration(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    if (ms < 1000)
        return std::to_string(ms) + " ms";
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ms) / 1000.0);
    return text;
}

}  // namespace checkmodule
