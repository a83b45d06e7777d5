// Numbers given on the programs' command lines.
#pragma once

#include <cerrno>
#include <cstdlib>

namespace arhost {

// A whole-text decimal number in [low, high]; `out` is left alone otherwise.
inline bool parseNumber(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(value >= low) || value > high)
        return false;
    *out = value;
    return true;
}

}  // namespace arhost
