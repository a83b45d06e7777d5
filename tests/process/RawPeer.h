// A hostile or foreign peer: a bare socket to the service manager, writing whatever bytes a
// test gives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace process_test {

class RawPeer {
  public:
    explicit RawPeer(const std::string& socketPath);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connected() const { return mFd >= 0; }
    bool send(const std::vector<uint8_t>& bytes);
    // Ends what this side sends, keeping the socket open for reading.
    void finishSending();
    // True once the other side has closed the connection (reading anything first is fine).
    bool closedByOtherSide();
    // True if the other side answered with at least one byte.
    bool answered();
    // The next `size` bytes, false if they did not come in time.
    bool receive(size_t size, std::vector<uint8_t>* bytes);

  private:
    int mFd = -1;
};

// Frame bytes: a header of (type, body size) and the given body words.
std::vector<uint8_t> frameBytes(uint32_t type, uint32_t bodySize,
                                const std::vector<uint32_t>& body);
// The first frame a new session starts with.
std::vector<uint8_t> helloBytes();

}  // namespace process_test
