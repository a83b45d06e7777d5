/*
 * Writes PCM bytes behind a 44-byte RIFF header, one file per stream. writeStreamWavs takes its
 * names from streamWavPaths, so a caller can learn them beforehand, and hands each stream to
 * writeWav. It stops at the first file that fails; the earlier ones stay on disk and are listed in
 * `written`.
 */
#include "WavWriter.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace audioremote {

namespace {

// WAV fields are little-endian, so the low byte goes first whatever the host's order: 0x1234
// becomes 34 12.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// Copies exactly four bytes and no terminator, so `tag` needs at least four characters.
void putTag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

}  // namespace

bool writeWav(const std::string& path, const std::vector<uint8_t>& pcm, const PcmFormat& format,
              std::string* error) {
    // Bytes in one frame: 2 channels of 16 bits give 4. It is a divisor below, so channels times
    // bits must be at least 8.
    const uint16_t blockAlign = static_cast<uint16_t>(format.channels * format.bitsPerSample / 8);
    // A frame never straddles the end: players reject a data chunk that does.
    const auto dataBytes = static_cast<uint32_t>(pcm.size() - pcm.size() % blockAlign);
    std::vector<uint8_t> header;
    putTag(header, "RIFF");
    // This size counts what follows the field: 36 more header bytes and the data. With 10 bytes of
    // PCM and 4-byte frames, dataBytes is 8 and the field holds 44.
    put32(header, 36 + dataBytes);
    putTag(header, "WAVE");
    putTag(header, "fmt ");
    put32(header, 16);
    put16(header, 1);  // PCM
    put16(header, format.channels);
    put32(header, format.sampleRate);
    put32(header, format.sampleRate * blockAlign);
    put16(header, blockAlign);
    put16(header, format.bitsPerSample);
    putTag(header, "data");
    put32(header, dataBytes);

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(reinterpret_cast<const char*>(header.data()),
                   static_cast<std::streamsize>(header.size()));
        file.write(reinterpret_cast<const char*>(pcm.data()),
                   static_cast<std::streamsize>(dataBytes));
    }
    if (!file) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

std::string numbered(const std::string& path, size_t number) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot counts only inside the last path component and not as its first character: "out.wav"
    // becomes "out-1.wav", but "a.b/out" becomes "a.b/out-1" and "dir/.wav" becomes "dir/.wav-1".
    const bool hasExtension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    const std::string suffix = "-" + std::to_string(number);
    return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

}  // namespace

std::vector<std::string> streamWavPaths(const std::string& path, size_t streams) {
    if (streams <= 1)
        return {path};
    std::vector<std::string> paths;
    for (size_t i = 1; i <= streams; ++i)
        paths.push_back(numbered(path, i));
    return paths;
}

bool writeStreamWavs(const std::string& path,
                     const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& streams,
                     const PcmFormat& format, std::vector<std::string>* written,
                     std::string* error) {
    const std::vector<std::string> paths = streamWavPaths(path, streams.size());
    const std::vector<uint8_t> none;
    for (size_t i = 0; i < paths.size(); ++i) {
        // There is one path even when `streams` is empty, hence the index check.
        if (!writeWav(paths[i], i < streams.size() ? streams[i].second : none, format, error))
            return false;
        written->push_back(paths[i]);
    }
    return true;
}

}  // namespace audioremote
