/*
 * Works out a 440 Hz sine from the buffer's index and length alone, with no state kept, so a
 * reader can rebuild any buffer it expects.
 */
#include "Tone.h"

#include <cmath>

#include <simdevice/sim_device.h>

namespace simdevice {

namespace {
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBytesPerSample = 2;
constexpr double kAmplitude = 8000.0;  // about -12 dBFS: audible, far from clipping
constexpr double kPi = 3.14159265358979323846;
}  // namespace

std::vector<uint8_t> toneBuffer(uint32_t index, uint32_t bytes) {
    std::vector<uint8_t> out(bytes, 0);
    const uint32_t frameBytes = kChannels * kBytesPerSample;
    // Widened before the multiply so a large index cannot wrap. 1920 bytes hold 480 frames, so
    // buffer 3 starts at frame 1440.
    const uint64_t firstFrame = static_cast<uint64_t>(index) * (bytes / frameBytes);
    for (uint32_t offset = 0; offset + frameBytes <= bytes; offset += frameBytes) {
        // Wrapping each second causes no jump in the wave, because a second holds a whole number
        // of cycles.
        uint64_t frame = firstFrame + offset / frameBytes;
        // Phase from the frame number modulo the rate, so long runs keep full precision.
        double t = static_cast<double>(frame % SIM_DEVICE_SAMPLE_RATE) / SIM_DEVICE_SAMPLE_RATE;
        auto sample =
            static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * kPi * kToneHz * t)));
        auto bits = static_cast<uint16_t>(sample);
        for (uint32_t ch = 0; ch < kChannels; ++ch) {
            out[offset + ch * kBytesPerSample] = static_cast<uint8_t>(bits & 0xff);
            out[offset + ch * kBytesPerSample + 1] = static_cast<uint8_t>(bits >> 8);
        }
    }
    return out;
}

}  // namespace simdevice
