// The bytes written to the client, handed back to reads in the same order, whatever the sizes
// of the writes and of the reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace arhost {

class Loopback {
  public:
    void push(const std::vector<uint8_t>& bytes);
    // Up to `max` of the oldest bytes.
    std::vector<uint8_t> pop(size_t max);
    size_t pending() const { return mBytes.size(); }

  private:
    std::deque<uint8_t> mBytes;
};

}  // namespace arhost
