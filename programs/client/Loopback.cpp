#include "Loopback.h"

#include <algorithm>

namespace arhost {

void Loopback::push(const std::vector<uint8_t>& bytes) {
    mBytes.insert(mBytes.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> Loopback::pop(size_t max) {
    size_t n = std::min(max, mBytes.size());
    auto end = mBytes.begin() + static_cast<std::ptrdiff_t>(n);
    std::vector<uint8_t> out(mBytes.begin(), end);
    mBytes.erase(mBytes.begin(), end);
    return out;
}

}  // namespace arhost
