// Numbers given on the programs' command lines; toolkit::Options takes them for converted
// programs, and this stays for those still parsing by hand.
#pragma once

#include <toolkit/Numbers.h>

namespace arhost {

// A whole-text decimal number in [low, high]; `out` is left alone otherwise.
inline bool parseNumber(const char* text, double low, double high, double* out) {
    return toolkit::parseNumber(text, low, high, out);
}

}  // namespace arhost
