// The test signal the device plays: a sine, the same on both channels, in 16-bit
// little-endian stereo frames.
#pragma once

#include <cstdint>
#include <vector>

namespace simdevice {

constexpr double kToneHz = 440.0;

// The bytes of buffer `index` of the stream (buffer 0 starts at frame 0), `bytes` long.
// The same index always gives the same bytes, so a reader can check what comes back.
std::vector<uint8_t> toneBuffer(uint32_t index, uint32_t bytes);

}  // namespace simdevice
