// The texts every measured path and its baseline share, so both do the same work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ar_bench {

// A postMsg case: key code and text. Key code 0 stands for a malformed text (sent as 40001).
struct PostCase {
    int32_t keyCode;
    std::string text;
};

// The key codes the bench posts, and the text for each.
const std::vector<int32_t>& postKeys();
PostCase postCase(int32_t key);

// The stream sizes measured: 10 ms of 48 kHz stereo 16-bit, four times that, and 64 KiB.
const std::vector<int64_t>& streamSizes();

}  // namespace ar_bench
