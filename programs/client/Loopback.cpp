#include "Loopback.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace audioremote {

void Loopback::push(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        return;
    }
    mWrites.push_back(bytes);
    mPending += bytes.size();
}

std::vector<uint8_t> Loopback::pop(size_t max) {
    const size_t n = std::min(max, mPending);
    if (n == 0) {
        return {};
    }
    mPending -= n;
    if (mOffset == 0 && mWrites.front().size() == n) {
        std::vector<uint8_t> whole = std::move(mWrites.front());
        mWrites.pop_front();
        return whole;
    }
    std::vector<uint8_t> out;
    out.reserve(n);
    while (out.size() < n) {
        const std::vector<uint8_t>& first = mWrites.front();
        // With writes of 4 and 6 bytes, pop(5) takes 4 and drops the first write, then takes 1 and
        // leaves mOffset at 1.
        const size_t take = std::min(first.size() - mOffset, n - out.size());
        const auto from = first.begin() + static_cast<std::ptrdiff_t>(mOffset);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(take));
        mOffset += take;
        if (mOffset == first.size()) {
            mWrites.pop_front();
            mOffset = 0;
        }
    }
    return out;
}

}  // namespace audioremote
