// Writes PCM bytes as a WAV file that any player opens.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace audioremote {

struct PcmFormat {
    uint32_t sampleRate = 48000;
    uint16_t channels = 2;
    uint16_t bitsPerSample = 16;
};

// False with the reason in `error` when the file cannot be written.
bool writeWav(const std::string& path, const std::vector<uint8_t>& pcm, const PcmFormat& format,
              std::string* error);

// One file per stream, so that no two streams' buffers interleave: `path` itself for one stream
// (or none: an empty file), else `path` numbered before its extension ("out-1.wav",
// "out-2.wav", ...) in the order given. The files written go to `written`.
// The names writeStreamWavs gives `streams` streams.
std::vector<std::string> streamWavPaths(const std::string& path, size_t streams);

bool writeStreamWavs(const std::string& path,
                     const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& streams,
                     const PcmFormat& format, std::vector<std::string>* written,
                     std::string* error);

}  // namespace audioremote
