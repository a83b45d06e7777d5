// The bytes written to the client, handed back to reads in the same order, whatever the sizes
// of the writes and of the reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace audioremote {

class Loopback {
  public:
    // The one copy a loopback needs: the writer's bytes are not its to keep.
    void push(const std::vector<uint8_t>& bytes);
    // Up to `max` of the oldest bytes. A read that takes exactly one whole write gets that
    // write's own buffer, with no further copy.
    std::vector<uint8_t> pop(size_t max);
    size_t pending() const { return mPending; }

  private:
    // The writes not yet read in full; the first one read up to mOffset.
    std::deque<std::vector<uint8_t>> mWrites;
    size_t mOffset = 0;
    size_t mPending = 0;
};

}  // namespace audioremote
