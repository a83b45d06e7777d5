// Writes PCM bytes as a WAV file that any player opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace arhost {

struct PcmFormat {
    uint32_t sampleRate = 48000;
    uint16_t channels = 2;
    uint16_t bitsPerSample = 16;
};

// False with the reason in `error` when the file cannot be written.
bool writeWav(const std::string& path, const std::vector<uint8_t>& pcm, const PcmFormat& format,
              std::string* error);

}  // namespace arhost
