#include <toolkit/Numbers.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace toolkit {

namespace {
// strtod and strtoll skip leading blanks; a number on a command line has none.
bool startsWell(const char* text) {
    return text[0] != '\0' && !std::isspace(static_cast<unsigned char>(text[0]));
}
}  // namespace

bool parseNumber(const char* text, double low, double high, double* out) {
    if (!startsWell(text))
        return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // `!(value >= low)` also refuses NaN.
    if (errno != 0 || end == text || *end != '\0' || !(value >= low) || value > high)
        return false;
    *out = value;
    return true;
}

bool parseInteger(const char* text, int64_t low, int64_t high, int64_t* out) {
    if (!startsWell(text))
        return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        return false;
    *out = value;
    return true;
}

}  // namespace toolkit
