// Numbers as the programs take them on their command lines: the whole text, within a range.
#pragma once

#include <cstdint>

namespace toolkit {

// A decimal number (fractions allowed) in [low, high]; `out` is left alone otherwise.
bool parseNumber(const char* text, double low, double high, double* out);

// A whole decimal number in [low, high]; `out` is left alone otherwise.
bool parseInteger(const char* text, int64_t low, int64_t high, int64_t* out);

}  // namespace toolkit
